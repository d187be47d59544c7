// Every field of the EXIF field table, given a value of its own, saved by
// TImgIO into a JPEG and into a TIFF file and loaded back from the file: each
// field reads back as it was written, except the few that a rule of the writer
// or of the reader changes, each listed with its rule.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "imaging/exif_fields.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "tests/support/test_util.h"

namespace {

using P = TIOParamsVals;
using namespace std::string_literals;

constexpr int kWidth = 48, kHeight = 32;

// A value for every keyed field, each one a value the field could hold in a
// camera's file and none equal to another field's or to the reset value.
const std::map<std::string_view, std::string> kValues = {
    {"EXIF_IMAGEDESCRIPTION", "Namsan tower at dusk"},
    {"EXIF_MAKE", "Kamera Works"},
    {"EXIF_MODEL", "KW-7 Mark II"},
    {"EXIF_SOFTWARE", "Firmware 1.02"},
    {"EXIF_ARTIST", "Kim Min-ji"},
    {"EXIF_DATETIME", "2024:05:01 19:42:07"},
    {"EXIF_COPYRIGHT", "(c) 2024 Kim Min-ji"},
    {"EXIF_ORIENTATION", "6"},
    {"EXIF_XRESOLUTION", "240"},
    {"EXIF_YRESOLUTION", "180"},
    {"EXIF_RESOLUTIONUNIT", "3"},
    {"EXIF_EXPOSURETIME", "0.004"},
    {"EXIF_FNUMBER", "5.6"},
    {"EXIF_EXPOSUREPROGRAM", "3"},
    {"EXIF_EXIFVERSION", "0231"},
    {"EXIF_DATETIMEORIGINAL", "2024:05:01 19:41:58"},
    {"EXIF_DATETIMEDIGITIZED", "2024:05:01 19:41:59"},
    {"EXIF_COMPRESSEDBITSPERPIXEL", "4"},
    {"EXIF_SHUTTERSPEEDVALUE", "7.965784"},
    {"EXIF_APERTUREVALUE", "4.970854"},
    {"EXIF_BRIGHTNESSVALUE", "-1.25"},  // signed fields: negative values
    {"EXIF_EXPOSUREBIASVALUE", "-0.7"},
    {"EXIF_MAXAPERTUREVALUE", "3.61"},
    {"EXIF_SUBJECTDISTANCE", "4294967295"},  // infinity, past the signed range
    {"EXIF_METERINGMODE", "5"},
    {"EXIF_LIGHTSOURCE", "21"},
    {"EXIF_FLASH", "25"},
    {"EXIF_FOCALLENGTH", "35.5"},
    {"EXIF_SUBSECTIME", "042"},
    {"EXIF_SUBSECTIMEORIGINAL", "17"},
    {"EXIF_SUBSECTIMEDIGITIZED", "930"},
    {"EXIF_FLASHPIXVERSION", "0100"},
    {"EXIF_COLORSPACE", "65535"},  // uncalibrated: the whole SHORT range
    {"EXIF_EXIFIMAGEWIDTH", "4000"},
    {"EXIF_EXIFIMAGEHEIGHT", "3000"},
    {"EXIF_RELATEDSOUNDFILE", "DSC01234.WAV"},
    {"EXIF_FOCALPLANEXRESOLUTION", "5728.176"},
    {"EXIF_FOCALPLANEYRESOLUTION", "5735.849"},
    {"EXIF_FOCALPLANERESOLUTIONUNIT", "3"},
    {"EXIF_EXPOSUREINDEX", "640"},
    {"EXIF_SENSINGMETHOD", "2"},
    {"EXIF_FILESOURCE", "3"},
    {"EXIF_SCENETYPE", "1"},
    {"EXIF_USERCOMMENT", "Lights of the city"},
    {"EXIF_USERCOMMENTCODE", "ASCII\0\0\0"s},
    {"EXIF_XPTITLE", "서울 야경"},
    {"EXIF_XPCOMMENT", "Long exposure, tripod"},
    {"EXIF_XPAUTHOR", "김민지"},
    {"EXIF_XPKEYWORDS", "night;city;서울"},
    {"EXIF_XPSUBJECT", "Namsan"},
    {"EXIF_EXPOSUREMODE", "1"},
    {"EXIF_WHITEBALANCE", "1"},
    {"EXIF_DIGITALZOOMRATIO", "1.5"},
    {"EXIF_FOCALLENGTHIN35MMFILM", "53"},
    {"EXIF_SCENECAPTURETYPE", "3"},
    {"EXIF_GAINCONTROL", "2"},
    {"EXIF_CONTRAST", "1"},
    {"EXIF_SATURATION", "2"},
    {"EXIF_SHARPNESS", "1"},
    {"EXIF_SUBJECTDISTANCERANGE", "3"},
    {"EXIF_IMAGEUNIQUEID", "0123456789abcdef0123456789ABCDEF"},
    {"EXIF_GPSVERSIONID", "2.3.0.0"},
    {"EXIF_GPSLATITUDEREF", "S"},
    {"EXIF_GPSLATITUDEDEGREES", "33"},
    {"EXIF_GPSLATITUDEMINUTES", "52"},
    {"EXIF_GPSLATITUDESECONDS", "4.32"},
    {"EXIF_GPSLONGITUDEREF", "W"},
    {"EXIF_GPSLONGITUDEDEGREES", "151"},
    {"EXIF_GPSLONGITUDEMINUTES", "12"},
    {"EXIF_GPSLONGITUDESECONDS", "30.6"},
    {"EXIF_GPSALTITUDEREF", "1"},  // below sea level
    {"EXIF_GPSALTITUDE", "12.5"},
    {"EXIF_GPSTIMESTAMPHOUR", "9"},
    {"EXIF_GPSTIMESTAMPMINUTE", "41"},
    {"EXIF_GPSTIMESTAMPSECOND", "58.25"},
    {"EXIF_GPSSATELLITES", "05 12 17 24"},
    {"EXIF_GPSSTATUS", "A"},
    {"EXIF_GPSMEASUREMODE", "3"},
    {"EXIF_GPSDOP", "1.8"},
    {"EXIF_GPSSPEEDREF", "K"},
    {"EXIF_GPSSPEED", "3.25"},
    {"EXIF_GPSTRACKREF", "T"},
    {"EXIF_GPSTRACK", "271.5"},
    {"EXIF_GPSIMGDIRECTIONREF", "M"},
    {"EXIF_GPSIMGDIRECTION", "88.75"},
    {"EXIF_GPSMAPDATUM", "WGS-84"},
    {"EXIF_GPSDESTLATITUDEREF", "N"},
    {"EXIF_GPSDESTLATITUDEDEGREES", "37"},
    {"EXIF_GPSDESTLATITUDEMINUTES", "33"},
    {"EXIF_GPSDESTLATITUDESECONDS", "59.4"},
    {"EXIF_GPSDESTLONGITUDEREF", "E"},
    {"EXIF_GPSDESTLONGITUDEDEGREES", "126"},
    {"EXIF_GPSDESTLONGITUDEMINUTES", "58"},
    {"EXIF_GPSDESTLONGITUDESECONDS", "40.68"},
    {"EXIF_GPSDESTBEARINGREF", "M"},
    {"EXIF_GPSDESTBEARING", "312.4"},
    {"EXIF_GPSDESTDISTANCEREF", "N"},
    {"EXIF_GPSDESTDISTANCE", "4470.2"},
    {"EXIF_GPSDATESTAMP", "2024:05:01"},
};

// The fields that read back other than written, by a rule of the writer or of
// the reader: the value they read back with and the rule.
struct Rewritten {
    const char* key;
    std::string readBack;
    const char* rule;
    const char* readBackFromTiff = nullptr;  // when a TIFF file gives back another
};
// Written with its zero byte, a text of up to three characters fills the
// 4-byte value field, all of which the reader keeps.
constexpr char kTextInTheEntry[] = "a text in the value field reads back with its zero byte";
constexpr char kReferenceLetter[] =
    "a reference letter is written as EXIF counts it, with its zero, and reads back with it";
const Rewritten kRewritten[] = {
    {"EXIF_RESOLUTIONUNIT", "2",
     "the record holds resolutions in dots per inch (a reader converts from centimetres), so the "
     "writer always writes inches"},
    // A TIFF's own directory states its size; EXIF keeps these for compressed data.
    {"EXIF_EXIFIMAGEWIDTH", std::to_string(kWidth), "the size of the image written, not read", "0"},
    {"EXIF_EXIFIMAGEHEIGHT", std::to_string(kHeight), "the size of the image written, not read",
     "0"},
    {"EXIF_COMPRESSEDBITSPERPIXEL", "0",
     "the old compression, never the output's: read, never written"},
    {"EXIF_GPSLATITUDEREF", "S\0"s, kReferenceLetter},
    {"EXIF_GPSLONGITUDEREF", "W\0"s, kReferenceLetter},
    {"EXIF_GPSSTATUS", "A\0"s, kReferenceLetter},
    {"EXIF_GPSMEASUREMODE", "3\0"s, kReferenceLetter},
    {"EXIF_GPSSPEEDREF", "K\0"s, kReferenceLetter},
    {"EXIF_GPSTRACKREF", "T\0"s, kReferenceLetter},
    {"EXIF_GPSIMGDIRECTIONREF", "M\0"s, kReferenceLetter},
    {"EXIF_GPSDESTLATITUDEREF", "N\0"s, kReferenceLetter},
    {"EXIF_GPSDESTLONGITUDEREF", "E\0"s, kReferenceLetter},
    {"EXIF_GPSDESTBEARINGREF", "M\0"s, kReferenceLetter},
    {"EXIF_GPSDESTDISTANCEREF", "N\0"s, kReferenceLetter},
    {"EXIF_SUBSECTIME", "042\0"s, kTextInTheEntry},
    {"EXIF_SUBSECTIMEORIGINAL", "17\0"s, kTextInTheEntry},
    {"EXIF_SUBSECTIMEDIGITIZED", "930\0"s, kTextInTheEntry},
};

// The maker note as the writer takes it: an entry in the value field, one out
// of line, one of an odd size that the next value's even offset follows.
const std::vector<TIETagStore::Entry> kMakerNote = {
    {0x0001, 3, 2, {0x11, 0x22, 0x33, 0x44}},
    {0x0002, 2, 9, {'K', 'W', '-', '7', ' ', 'I', 'I', 0, 0}},
    {0x0003, 4, 2, {1, 0, 0, 0, 2, 0, 0, 0}},
};

void fill(P& p) {
    p.EXIF_HasEXIFData = true;
    for (const TIEExifField& f : IEExifFields())
        if (f.key && kValues.count(f.key)) IEExifFieldSetText(p, f, kValues.at(f.key));
    // The members without a key.
    const double whitePoint[] = {0.3127, 0.329};
    const double primaries[] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
    const double coefficients[] = {0.299, 0.587, 0.114};
    const double blackWhite[] = {0, 255, 128, 255, 128, 255};
    for (int i = 0; i < 2; ++i) p.SetEXIF_WhitePoint(i, whitePoint[i]);
    for (int i = 0; i < 6; ++i) p.SetEXIF_PrimaryChromaticities(i, primaries[i]);
    for (int i = 0; i < 3; ++i) p.SetEXIF_YCbCrCoefficients(i, coefficients[i]);
    for (int i = 0; i < 6; ++i) p.SetEXIF_ReferenceBlackWhite(i, blackWhite[i]);
    p.EXIF_YCbCrPositioning = 2;
    p.EXIF_ISOSpeedRatings[0] = 400;
    p.EXIF_ISOSpeedRatings[1] = 640;
    p.EXIF_MakerNote.SetEntries(kMakerNote);
    // Set as a reader sets what it finds: the writer writes marked fields only.
    for (const TIEExifMember m :
         {TIEExifMember(&P::EXIF_WhitePoint), TIEExifMember(&P::EXIF_PrimaryChromaticities),
          TIEExifMember(&P::EXIF_YCbCrCoefficients), TIEExifMember(&P::EXIF_ReferenceBlackWhite),
          TIEExifMember(&P::EXIF_YCbCrPositioning), TIEExifMember(&P::EXIF_ISOSpeedRatings)})
        IEExifMarkPresent(p, m);
}

std::string nameOf(const TIEExifField& f) {
    return f.key ? f.key : "tag " + std::to_string(f.tag);
}

// A field's value as text: GetProperty's for a keyed field, the values joined
// for an array and the entries for the maker note.
std::string textOf(const P& p, const TIEExifField& f) {
    if (f.key) return p.GetProperty(f.key);
    return std::visit(
        [&](auto m) -> std::string {
            using M = std::remove_cvref_t<decltype(p.*m)>;
            std::string out;
            if constexpr (std::is_same_v<M, TIETagStore>) {
                for (const TIETagStore::Entry& e : (p.*m).Entries()) {
                    out += std::to_string(e.tag) + "/" + std::to_string(e.type) + "/" +
                           std::to_string(e.count) + ":";
                    for (uint8_t b : e.value) {
                        char hex[4];
                        std::snprintf(hex, sizeof hex, "%02x", b);
                        out += hex;
                    }
                    out += " ";
                }
            } else if constexpr (std::is_array_v<M>) {
                for (const auto v : p.*m) out += IEFormatDouble(double(v)) + " ";
            } else if constexpr (std::is_same_v<M, int32_t>) {
                out = std::to_string(p.*m);
            } else {
                out = "(a member of a type this test does not know)";
            }
            return out;
        },
        f.member);
}

TEST(TheExifRoundTrip, GivesBackEveryFieldFromAJpegAndATiffFile) {
    // The values and the rules cover the field table, and every field is
    // filled with something other than its reset value.
    std::set<std::string_view> keys;
    for (const TIEExifField& f : IEExifFields())
        if (f.key) {
            keys.insert(f.key);
            EXPECT_TRUE(kValues.count(f.key)) << f.key << " has no value in this test";
        }
    for (const auto& [key, value] : kValues)
        EXPECT_TRUE(keys.count(key)) << key << ": no such field";
    std::map<std::string, const Rewritten*> rewritten;
    for (const Rewritten& r : kRewritten) {
        EXPECT_TRUE(keys.count(r.key)) << r.key << ": no such field";
        rewritten[r.key] = &r;
    }
    P original, fresh;
    fill(original);
    for (const TIEExifField& f : IEExifFields())
        EXPECT_NE(textOf(original, f), textOf(fresh, f)) << nameOf(f) << " keeps its reset value";

    kelvara::test::TempDir dir;
    for (const auto& [format, name] : {std::pair{ioJPEG, "fields.jpg"}, {ioTIFF, "fields.tif"}}) {
        SCOPED_TRACE(name);
        const std::string file = dir.File(name);
        {
            TImgIO out;
            out.Bitmap().Allocate(kWidth, kHeight, ie24RGB);
            out.Bitmap().Fill({90, 140, 200});
            fill(out.Params);
            out.SaveToFile(file, format);
        }
        TImgIO in;
        in.LoadFromFile(file);
        ASSERT_FALSE(in.Aborting) << in.AbortReason;
        EXPECT_TRUE(in.Params.EXIF_HasEXIFData);
        for (const TIEExifField& f : IEExifFields()) {
            const std::string field = nameOf(f);
            const auto r = rewritten.find(field);
            const std::string want = r == rewritten.end() ? textOf(original, f)
                                     : format == ioTIFF && r->second->readBackFromTiff
                                         ? r->second->readBackFromTiff
                                         : r->second->readBack;
            EXPECT_EQ(textOf(in.Params, f), want)
                << field << (r != rewritten.end() ? std::string(": ") + r->second->rule : "");
        }
    }
}

}  // namespace
