// What a user sees before and after `kelvara convert`, judged by outside tools:
// every source below is converted by the real program to JPEG, uncompressed
// TIFF, LZW TIFF and JPEG turned left; the output is decoded by djpeg or
// libtiff, the source by djpeg or LibRaw, both are turned upright by their
// EXIF orientation and compared; exiftool validates the output and reads its
// camera fields back, and the JPEG output's segments are compared with the
// source's. exiftool's whole reading of source and output is compared in both
// directions (nothing added, nothing of the camera's lost), and libtiff must
// take every EXIF tag of a TIFF output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/generated_sources.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/exiftool_report.h"
#include "tests/support/jpeg_builder.h"
#include "tests/support/jpeg_markers.h"
#include "tests/support/outside_decoders.h"
#include "tests/support/rgb_picture.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";
const fs::path kCameraFolder = fs::path(KELVARA_SOURCE_DIR) / "tests" / "data" / "camera";

// dcraw_emu with the processing rawlib.so asks LibRaw for by default: bilinear
// interpolation, the pure power curve out = in^0.6 (dcraw_emu takes the
// reciprocal, without a linear toe), daylight white balance, sRGB, 8 bits and
// LibRaw's automatic brightening.
const std::vector<std::string> kDcrawEmuAsKelvara = {"-q", "0", "-g", "1.6666667", "0"};

// ---------------------------------------------------------------------------
// Sources

enum class SourceKind { Jpeg, Raw };

struct Source {
    std::string name;  // the file's name in the test folder
    SourceKind kind = SourceKind::Jpeg;
    std::function<void(const std::string& path)> write;
    int rawOrientation = 1;  // Raw: the orientation tag of the generated DNG
    // Converted to JPEG and uncompressed TIFF only, not to every kind.
    bool twoOutputs = false;
    // The goexif sample it grafts, when it is one.
    std::string goexifSample = {};
};

Source CameraFile(const std::string& name) {
    return {name, SourceKind::Jpeg, [name](const std::string& path) {
                fs::copy_file(kCameraFolder / name, path);
                fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
            }};
}

constexpr int kGeneratedWidth = 96, kGeneratedHeight = 64;

// Debian's goexif corpus: EXIF segments of real cameras and phones, each a
// JPEG cut off after its EXIF segment. Empty when the package is missing.
std::string GoexifSamples() {
    static const std::string folder = [] {
        const CommandResult r = RunCommand({"dpkg", "-L", "golang-github-rwcarlsen-goexif-dev"});
        for (const std::string& line : SplitLines(r.out))
            if (line.size() > 13 && line.compare(line.size() - 13, 13, "/exif/samples") == 0)
                return line;
        return std::string();
    }();
    return folder;
}

// A camera's own EXIF segment, taken from a goexif sample, in front of the
// generated picture: real maker notes of many makes on a picture djpeg can
// compare.
Source GraftedExif(const std::string& label, const std::string& sample) {
    Source s{"goexif-" + label + ".jpg", SourceKind::Jpeg, [sample](const std::string& path) {
                 std::vector<JpegSegment> exif;
                 for (const JpegSegment& seg :
                      JpegSegmentsBeforeScan(ReadBytes(GoexifSamples() + "/" + sample)))
                     if (IsExif(seg)) exif.push_back(seg);
                 ASSERT_EQ(exif.size(), 1u) << sample << " has no EXIF segment";
                 JpegBuildOptions jpeg;
                 jpeg.segments = exif;
                 WriteBytes(path, EncodeJpegPicture(
                                      QuadrantPicture(kGeneratedWidth, kGeneratedHeight), jpeg));
             }};
    s.twoOutputs = true;
    s.goexifSample = sample;
    return s;
}

// A generated camera JPEG of the quadrant picture: libjpeg's own JFIF or Adobe
// marker first, then `before`, the EXIF block and `after`.
Source GeneratedJpeg(const std::string& name, JpegBuildOptions jpeg, ExifBlockOptions exif,
                     std::vector<JpegSegment> before = {}, std::vector<JpegSegment> after = {}) {
    return {name, SourceKind::Jpeg, [=](const std::string& path) mutable {
                exif.pixelWidth = kGeneratedWidth;
                exif.pixelHeight = kGeneratedHeight;
                jpeg.segments = before;
                jpeg.segments.push_back(ExifSegment(exif));
                jpeg.segments.insert(jpeg.segments.end(), after.begin(), after.end());
                const RgbPicture picture = QuadrantPicture(kGeneratedWidth, kGeneratedHeight);
                WriteBytes(path, EncodeJpegPicture(picture, jpeg));
            }};
}

// The MPF entry names the file's own size, known only once it is encoded.
Source GeneratedJpegWithMpf(const std::string& name) {
    return {
        name, SourceKind::Jpeg, [](const std::string& path) {
            ExifBlockOptions exif;
            exif.pixelWidth = kGeneratedWidth;
            exif.pixelHeight = kGeneratedHeight;
            JpegBuildOptions jpeg;
            const RgbPicture picture = QuadrantPicture(kGeneratedWidth, kGeneratedHeight);
            std::vector<uint8_t> bytes;
            for (uint32_t size : {0u, 1u}) {
                jpeg.segments = {ExifSegment(exif), MpfSegment(size ? uint32_t(bytes.size()) : 0)};
                bytes = EncodeJpegPicture(picture, jpeg);
            }
            WriteBytes(path, bytes);
        }};
}

Source GeneratedDng(const std::string& name, int orientation) {
    return {name, SourceKind::Raw,
            [orientation](const std::string& path) {
                DngFixtureOptions o;
                o.orientation = orientation;
                WriteDngFixture(path, o);
            },
            orientation};
}

const std::vector<Source>& Sources() {
    static const std::vector<Source> sources = [] {
        std::vector<Source> s;
        // Real cameras (tests/data/camera/README.md says where each is from).
        for (const char* name :
             {"nikon-e950.jpg", "olympus-d320l.jpg", "sony-powershota5.jpg", "DSCN0021.jpg",
              "45-gps_ifd.jpg", "canon-ixus.jpg", "DSCN0012.jpg", "fujifilm-finepix40i.jpg",
              "olympus-c960.jpg", "sony-d700.jpg", "kodak-dc240.jpg"})
            s.push_back(CameraFile(name));
        // Maker notes of every common make, in both byte orders, and phones.
        const std::pair<const char*, const char*> grafts[] = {
            {"canon-sd600", "2006-08-03-16-29-38-sep-2006-08-03-16-29-38a.jpg"},
            {"canon-sd1200-mm", "2010-06-20-20-07-39-sep-2010-06-20-20-07-39a.jpg"},
            {"canon-t4i", "2012-12-21-11-15-19-sep-IMG_0001.jpg"},
            {"nikon-e3200", "2006-11-11-19-17-56-sep-2006-11-11-19-17-56a.jpg"},
            {"nikon-d80-mm", "2011-10-28-18-25-43-sep-2011-10-28-18-25-43.jpg"},
            {"nikon-d70s-mm", "2099-08-12-19-59-29-sep-2099-08-12-19-59-29a.jpg"},
            {"pentax-s6", "2006-12-17-07-09-14-sep-2006-12-17-07-09-14a.jpg"},
            {"pentax-s5z-mm", "2007-02-02-18-13-29-sep-2007-02-02-18-13-29a.jpg"},
            {"sony-w15", "2006-12-21-15-55-26-sep-2006-12-21-15-55-26a.jpg"},
            {"sony-s600-mm", "2010-06-08-04-44-24-sep-2010-06-08-04-44-24a.jpg"},
            {"kodak-c663", "2007-08-15-14-42-46-sep-2007-08-15-14-42-46a.jpg"},
            {"kodak-z710-mm", "2009-06-20-07-59-05-sep-2009-06-20-07-59-05a.jpg"},
            {"casio-z70-mm", "2007-05-12-08-19-07-sep-2007-05-12-08-19-07a.jpg"},
            {"fujifilm-z1", "2007-11-07-11-40-44-sep-2007-11-07-11-40-44a.jpg"},
            {"olympus-fe370", "2010-09-02-08-43-02-sep-2010-09-02-08-43-02a.jpg"},
            {"panasonic-fh25", "2012-06-02-10-12-28-sep-2012-06-02-10-12-28.jpg"},
            {"apple-iphone4s", "has-lens-info.jpg"},
            {"htc-phone-gps", "2011-05-07-13-02-49-sep-2011-05-07-13-02-49a.jpg"},
            {"polaroid-unknown-note", "2008-06-02-10-03-57-sep-2008-06-02-10-03-57a.jpg"},
        };
        for (const auto& [label, sample] : grafts) s.push_back(GraftedExif(label, sample));

        JpegBuildOptions jfif;
        jfif.jfif = true;
        s.push_back(GeneratedJpeg("gen-jfif.jpg", jfif, {}));
        s.push_back(GeneratedJpeg("gen-jfif-jfxx.jpg", jfif, {}, {JfxxThumbnailSegment()}));
        std::vector<JpegSegment> kept = IccProfileSegments(SmallIccProfile(), 2);
        kept.insert(kept.end(), {XmpSegment(), IptcSegment(), CommentSegment("First comment"),
                                 CommentSegment("Second comment")});
        s.push_back(GeneratedJpeg("gen-icc-xmp-iptc-com.jpg", {}, {}, {}, kept));
        s.push_back(GeneratedJpegWithMpf("gen-mpf.jpg"));
        for (int orientation = 1; orientation <= 8; ++orientation) {
            ExifBlockOptions exif;
            exif.orientation = orientation;
            s.push_back(
                GeneratedJpeg("gen-orientation-" + std::to_string(orientation) + ".jpg", {}, exif));
        }
        JpegBuildOptions cmyk;
        cmyk.colour = JpegColour::AdobeCmyk;
        s.push_back(GeneratedJpeg("gen-cmyk-adobe.jpg", cmyk, {}));
        JpegBuildOptions grey;
        grey.colour = JpegColour::Grey;
        s.push_back(GeneratedJpeg("gen-grey.jpg", grey, {}));
        ExifBlockOptions edge;
        edge.xResolution = 180;
        edge.subjectDistanceNumerator = 0xFFFFFFFF;  // infinity
        edge.subjectDistanceDenominator = 1;
        edge.gpsVersion = false;
        s.push_back(GeneratedJpeg("gen-exif-edge-values.jpg", {}, edge));
        ExifBlockOptions exif180;
        exif180.xResolution = 180;
        s.push_back(GeneratedJpeg("gen-jfif-72-exif-180.jpg", jfif, exif180));

        s.push_back(GeneratedDng("dng-orientation-1.dng", 1));
        s.push_back(GeneratedDng("dng-orientation-6.dng", 6));
        return s;
    }();
    return sources;
}

// ---------------------------------------------------------------------------
// Outputs

enum class Output { Jpeg, TiffUncompressed, TiffLzw, JpegTurnedLeft };

struct OutputKind {
    const char* name;
    std::vector<std::string> args;
    bool jpeg;
    bool turnedLeft;
};

OutputKind KindOf(Output o) {
    switch (o) {
        case Output::Jpeg:
            return {"JPEG", {"--format", "jpg"}, true, false};
        case Output::TiffUncompressed:
            return {"TIFF uncompressed",
                    {"--format", "tif", "--compression", "uncompressed"},
                    false,
                    false};
        case Output::TiffLzw:
            return {"TIFF LZW", {"--format", "tif", "--compression", "lzw"}, false, false};
        case Output::JpegTurnedLeft:
            return {"JPEG turned left", {"--format", "jpg", "--rotate", "left"}, true, true};
    }
    return {};
}

struct Case {
    const Source* source;
    Output output;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Source& s : Sources())
        for (Output o :
             {Output::Jpeg, Output::TiffUncompressed, Output::TiffLzw, Output::JpegTurnedLeft})
            if (!s.twoOutputs || o == Output::Jpeg || o == Output::TiffUncompressed)
                cases.push_back({&s, o});
    return cases;
}

// How ctest and gtest show a case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.source->name << " to " << KindOf(c.output).name;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.source->name + "_to_" + KindOf(info.param.output).name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// ---------------------------------------------------------------------------
// Metadata

// Read from source and output alike, by exiftool's names; -G1 says which directory.
const std::vector<std::string> kTagsRead = {"Make",
                                            "Model",
                                            "DateTimeOriginal",
                                            "ModifyDate",
                                            "ExposureTime",
                                            "FNumber",
                                            "ISO",
                                            "FocalLength",
                                            "SubjectDistance",
                                            "GPSLatitude",
                                            "GPSLongitude",
                                            "GPSLatitudeRef",
                                            "GPSLongitudeRef",
                                            "XResolution",
                                            "YResolution",
                                            "ResolutionUnit",
                                            "Orientation",
                                            "ExifImageWidth",
                                            "ExifImageHeight",
                                            "ImageWidth",
                                            "ImageHeight"};
// With -validate exiftool judges the whole file whatever tags are asked for;
// asking for one keeps its listing short.
const std::vector<std::string> kValidationTags = {"Validate"};

// Camera fields an output must carry unchanged whenever the source has them.
const std::vector<std::string> kCarriedFields = {
    "IFD0:Make",          "IFD0:Model",           "ExifIFD:DateTimeOriginal",
    "IFD0:ModifyDate",    "ExifIFD:ExposureTime", "ExifIFD:FNumber",
    "ExifIFD:ISO",        "ExifIFD:FocalLength",  "ExifIFD:SubjectDistance",
    "GPS:GPSLatitudeRef", "GPS:GPSLatitude",      "GPS:GPSLongitudeRef",
    "GPS:GPSLongitude",   "IFD0:XResolution",     "IFD0:YResolution",
    "IFD0:ResolutionUnit"};

// "Missing required JPEG GPS tag ..." of a JPEG source is the same fault as
// "Missing required TIFF GPS tag ..." of its TIFF output.
std::string WithoutFileType(std::string warning) {
    for (const char* type : {"required JPEG ", "required TIFF "}) {
        const size_t at = warning.find(type);
        if (at != std::string::npos) warning.erase(at + 9, 5);
    }
    return warning;
}

std::optional<double> Number(const std::string& s) {
    if (s.empty()) return {};
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return {};
    return v;
}

// Equal as exiftool prints them; numbers (rationals rewritten with another
// denominator, degrees from three rationals) within a millionth.
bool SameValue(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto x = Number(a), y = Number(b);
    return x && y && std::fabs(*x - *y) <= 1e-6 * std::max(1.0, std::fabs(*x));
}

int OrientationOf(const ExiftoolReport& r) {
    const auto v = Number(r.Get("IFD0:Orientation"));
    return v && *v >= 1 && *v <= 8 ? int(*v) : 1;
}

void CheckCarriedFields(const ExiftoolReport& source, const ExiftoolReport& output,
                        std::vector<std::string>& problems) {
    for (const std::string& field : kCarriedFields) {
        if (!source.Has(field)) continue;
        if (!output.Has(field))
            problems.push_back(field + " missing (source: " + source.Get(field) + ")");
        else if (!SameValue(source.Get(field), output.Get(field)))
            problems.push_back(field + " is " + output.Get(field) + ", source has " +
                               source.Get(field));
    }
}

// PixelXDimension and PixelYDimension, where the output has them, are the size
// of the image written (its frame header, or its TIFF directory). A JPEG must
// have them; EXIF does not record them for uncompressed data, so a TIFF may
// leave them out.
void CheckImageSizeFields(const ExiftoolReport& output, bool jpeg,
                          std::vector<std::string>& problems) {
    const std::string group = jpeg ? "File:" : "IFD0:";
    const std::string width = output.Get(group + "ImageWidth");
    const std::string height = output.Get(group + "ImageHeight");
    const std::pair<const char*, std::string> fields[] = {{"ExifIFD:ExifImageWidth", width},
                                                          {"ExifIFD:ExifImageHeight", height}};
    for (const auto& [field, size] : fields) {
        if (!output.Has(field)) {
            if (jpeg) problems.push_back(std::string(field) + " missing");
        } else if (output.Get(field) != size) {
            problems.push_back(std::string(field) + " is " + output.Get(field) +
                               ", the image written is " + width + "x" + height);
        }
    }
}

// Errors are findings; so are warnings, but for those the source already has
// (camera data is carried as the camera wrote it: what exiftool already says of
// the source is not the converter's doing). And there are never more of them
// than the source has.
//
// exiftool asks a TIFF's GPS directory for GPSProcessingMethod, which a JPEG's
// need not have: a camera that did not record how it found its position gets
// none invented, and a TIFF output of it has that one warning more.
void CheckValidation(const ExiftoolReport& source, const ExiftoolReport& output,
                     std::vector<std::string>& problems) {
    static const std::string kTiffOnlyRule =
        "Missing required TIFF GPS tag 0x001b GPSProcessingMethod";
    for (const std::string& e : output.errors) problems.push_back("exiftool error: " + e);
    size_t counted = 0;
    for (const std::string& w : output.warnings) {
        if (w == kTiffOnlyRule) continue;
        ++counted;
        bool known = false;
        for (const std::string& s : source.warnings)
            known = known || WithoutFileType(w) == WithoutFileType(s);
        if (!known) problems.push_back("exiftool warning: " + w);
    }
    if (counted > source.warnings.size())
        problems.push_back(std::to_string(counted) + " warnings, the source has " +
                           std::to_string(source.warnings.size()));
}

// ---------------------------------------------------------------------------
// The whole reading, in both directions (exiftool -a -G0:1 -n -u, keys
// "Family0:Family1:Tag")

bool IsMakerNoteTag(const std::string& key) {
    return key.rfind("MakerNotes:", 0) == 0;
}

// The directories a camera's description of the shot lives in.
bool IsCameraTag(const std::string& key) {
    for (const char* group : {"EXIF:ExifIFD:", "EXIF:GPS:", "EXIF:InteropIFD:"})
        if (key.rfind(group, 0) == 0) return true;
    return IsMakerNoteTag(key);
}

std::string TagName(const std::string& key) {
    return key.substr(key.rfind(':') + 1);
}

// What the program writes although a source may lack it: its own name, the
// orientation, resolution and size of the image it writes, and the fields EXIF
// requires of every file it writes (taken from the source where it has them).
// A TIFF output adds the tags of its image data to IFD0.
bool SetByTheProgram(const std::string& key, bool jpeg) {
    static const std::set<std::string> always = {
        "EXIF:IFD0:Software",      "EXIF:IFD0:Orientation",        "EXIF:IFD0:XResolution",
        "EXIF:IFD0:YResolution",   "EXIF:IFD0:ResolutionUnit",     "EXIF:ExifIFD:ExifVersion",
        "EXIF:ExifIFD:ColorSpace", "EXIF:ExifIFD:FlashpixVersion", "EXIF:GPS:GPSVersionID"};
    static const std::set<std::string> inJpeg = {
        "EXIF:IFD0:YCbCrPositioning", "EXIF:ExifIFD:ExifImageWidth", "EXIF:ExifIFD:ExifImageHeight",
        "EXIF:ExifIFD:ComponentsConfiguration"};
    static const std::set<std::string> imageTags = {
        "SubfileType",     "ImageWidth",          "ImageHeight",
        "BitsPerSample",   "Compression",         "PhotometricInterpretation",
        "StripOffsets",    "SamplesPerPixel",     "RowsPerStrip",
        "StripByteCounts", "PlanarConfiguration", "Predictor"};
    if (always.count(key)) return true;
    if (jpeg) return inJpeg.count(key) != 0;
    return key.rfind("EXIF:IFD0:", 0) == 0 && imageTags.count(TagName(key)) != 0;
}

// Tags of the source that describe its old encoding rather than the scene or
// the camera, each with the reason it is not carried or reads differently.
std::string WhyNotCarried(const std::string& key, bool jpeg) {
    const std::string name = TagName(key);
    if (name == "ExifImageWidth" || name == "ExifImageHeight")
        return "the size of the image written";
    if (name == "CompressedBitsPerPixel") return "the old compression";
    if (name == "Padding" || name == "OffsetSchema")
        return "room Windows left in the old file, and how far it moved the maker note there";
    if (name == "ComponentsConfiguration") return "the components of the JPEG written";
    if (name == "RelatedImageWidth" || name == "RelatedImageHeight" ||
        name == "RelatedImageFileFormat")
        return "the old file's format and size";
    if (!jpeg && key.rfind("EXIF:InteropIFD:", 0) == 0)
        return "the camera file system's rules, which a TIFF file does not follow";
    // A CIFF heap in a JPEG's APP0 segment (Canon's first cameras): carried
    // into a JPEG as the segment it is; a TIFF file has no place for it.
    if (!jpeg && key.rfind("MakerNotes:CIFF:", 0) == 0) return "a JPEG segment of its own";
    // Offsets into the file: they move with the data they point at.
    if (IsMakerNoteTag(key) &&
        (name.size() > 5 && (name.compare(name.size() - 5, 5, "Start") == 0 ||
                             name.compare(name.size() - 6, 6, "Offset") == 0)))
        return "an offset";
    return {};
}

std::vector<std::string> Tokens(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        const size_t end = std::min(s.find(' ', at), s.size());
        if (end > at) out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// As SameValue, number by number for a list of numbers. A rational of 0/0
// ("undef") reads as 0, as the reader takes a zero denominator for 1.
bool SameValues(const std::string& a, const std::string& b) {
    if (SameValue(a, b) || (a == "undef" && b == "0")) return true;
    const std::vector<std::string> x = Tokens(a), y = Tokens(b);
    if (x.size() != y.size() || x.size() < 2) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!SameValue(x[i], y[i])) return false;
    return true;
}

// (a) Nothing in the output that the source lacks, but what the program sets.
void CheckNothingInvented(const ExiftoolReport& source, const ExiftoolReport& output, bool jpeg,
                          std::vector<std::string>& problems) {
    for (const auto& [key, value] : output.fields) {
        const bool metadata = key.rfind("EXIF:", 0) == 0 || IsMakerNoteTag(key);
        if (!metadata || key.rfind("EXIF:IFD1:", 0) == 0) continue;
        if (source.Has(key) || SetByTheProgram(key, jpeg)) continue;
        problems.push_back(key + " = " + value + " is not in the source");
    }
}

// (b) Every camera tag of the source reads back the same.
//
// Windows moves maker notes without rewriting their offsets and says by how
// much in OffsetSchema; exiftool documents that tag but reads the source's
// note at the unadjusted offsets, so for such a source only the presence of
// the maker note's tags is compared: the output's note, rebased, reads right.
void CheckNothingLost(const ExiftoolReport& source, const ExiftoolReport& output, bool jpeg,
                      std::vector<std::string>& problems) {
    const bool movedNote = source.Has("EXIF:ExifIFD:OffsetSchema");
    for (const auto& [key, value] : source.fields) {
        if (!IsCameraTag(key) || !WhyNotCarried(key, jpeg).empty()) continue;
        if (!output.Has(key))
            problems.push_back(key + " = " + value + " lost");
        else if (!(movedNote && IsMakerNoteTag(key)) && !SameValues(value, output.Get(key)))
            problems.push_back(key + " is " + output.Get(key) + ", source has " + value);
    }
}

// ---------------------------------------------------------------------------
// Segments of a JPEG output

std::string Printable(const std::vector<uint8_t>& b) {
    std::string s;
    for (size_t i = 0; i < b.size() && i < 40; ++i)
        s += b[i] >= 32 && b[i] < 127 ? char(b[i]) : '.';
    return s + (b.size() > 40 ? "..." : "");
}

void CheckJpegSegments(const std::vector<JpegSegment>& source,
                       const std::vector<JpegSegment>& output, std::vector<std::string>& problems) {
    auto count = [&](bool (*pred)(const JpegSegment&)) {
        return std::count_if(output.begin(), output.end(), pred);
    };
    // A JFIF marker tells readers the components are YCbCr; the output's are
    // R, G, B under its Adobe marker.
    if (count(IsJfif)) problems.push_back("JFIF APP0 copied into the output");
    if (count(IsJfxx)) problems.push_back("JFXX APP0 (thumbnail) copied into the output");
    // MPF offsets point into the source file.
    if (count(IsMpf)) problems.push_back("MPF APP2 copied into the output");
    if (count(IsAdobe) > 1) problems.push_back("more than one Adobe APP14 in the output");
    if (count(IsExif) > 1) problems.push_back("more than one EXIF APP1 in the output");

    const struct {
        const char* what;
        bool (*pred)(const JpegSegment&);
    } kept[] = {{"ICC profile chunks", IsIccChunk}, {"XMP", IsXmp}, {"comments", IsComment}};
    for (const auto& k : kept) {
        const auto want = PayloadsOf(source, k.pred), got = PayloadsOf(output, k.pred);
        if (want == got) continue;
        std::string detail =
            std::to_string(got.size()) + " segment(s), source has " + std::to_string(want.size());
        for (size_t i = 0; i < want.size(); ++i)
            if (i >= got.size() || got[i] != want[i])
                detail += "; source's #" + std::to_string(i + 1) + " (" + Printable(want[i]) +
                          ") not kept as it was";
        problems.push_back(std::string(k.what) + " differ: " + detail);
    }
    if (IptcOf(source) != IptcOf(output))
        problems.push_back("IPTC record differs: " + std::to_string(IptcOf(output).size()) +
                           " bytes, source has " + std::to_string(IptcOf(source).size()));
}

// ---------------------------------------------------------------------------
// Pictures

// What libtiff says of a legal file because of its own limits.
struct KnownDecoderMessage {
    const char* text;
    const char* why;
};
const std::vector<KnownDecoderMessage> kKnownDecoderMessages = {
    {"contains null byte in value; value incorrectly truncated during reading due to "
     "implementation limitations",
     "an ASCII field may hold several strings, each ended by a zero; cameras pad Model that way "
     "(\"Canon DIGITAL IXUS\\0\\0\") and the padding is carried as it was"},
};

bool IsKnownDecoderMessage(const std::string& message) {
    for (const KnownDecoderMessage& k : kKnownDecoderMessages)
        if (message.find(k.text) != std::string::npos) return true;
    return false;
}

// Quality 100 with R, G and B components and no subsampling is nearly lossless:
// measured, block means move by 0.1 level at most and channel means by less
// than 0.05 (TIFF outputs are exact). A JFIF marker beside R, G, B data moves
// them by 20 to 200 levels, a wrong turn by tens.
const PictureTolerance kPictureTolerance{
    .channelMean = 0.5, .blockMean = 1.5, .grid = 8, .minPsnr = 40};

// The fixture's five bands as band numbers in the red channel, stored as the
// mosaic is: turned like the pictures, it says which band each upright pixel
// shows.
RgbPicture BandNumbers(int width, int height) {
    RgbPicture p(width, height);
    int index = 0;
    for (const PatchRect& band : ScenePatches(width)) {
        for (int y = 0; y < height; ++y)
            for (int x = band.x0; x < band.x1; ++x) p.At(x, y)[0] = uint8_t(index);
        ++index;
    }
    return p;
}

// Each block that shows one band only must have that band's colour: a check
// of LibRaw's picture independent of LibRaw.
std::string SceneProblems(const RgbPicture& upright, const RgbPicture& bands) {
    static const char* kNames[5] = {"red", "green", "blue", "grey", "white"};
    const int grid = 10;
    for (int by = 0; by < grid; ++by)
        for (int bx = 0; bx < grid; ++bx) {
            const int x0 = bx * upright.width / grid, x1 = (bx + 1) * upright.width / grid;
            const int y0 = by * upright.height / grid, y1 = (by + 1) * upright.height / grid;
            const int band = bands.At(x0, y0)[0];
            bool oneBand = true;
            for (int y = y0; y < y1 && oneBand; ++y)
                for (int x = x0; x < x1 && oneBand; ++x) oneBand = bands.At(x, y)[0] == band;
            if (!oneBand) continue;
            const auto m = MeanColour(upright, x0, y0, x1, y1);
            const double r = m[0], g = m[1], b = m[2];
            const double lo = std::min({r, g, b}), hi = std::max({r, g, b});
            const bool ok = band == 0   ? r > g + 40 && r > b + 40
                            : band == 1 ? g > r + 40 && g > b + 40
                            : band == 2 ? b > r + 40 && b > g + 40
                            : band == 3 ? hi - lo < 20 && lo > 40 && hi < 215
                                        : lo > 200;
            if (!ok) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "block (%d,%d) should show the %s band, has RGB %.0f,%.0f,%.0f", bx,
                              by, kNames[band], r, g, b);
                return buf;
            }
        }
    return {};
}

// ---------------------------------------------------------------------------

// Each case writes its source into a folder of its own and converts it with the
// real program, once per test: a failure names the source, the output kind and
// everything that differs.
class ConvertedFile : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        for (const char* tool : {"exiftool", "djpeg", "tiff2rgba", "tiffset", "dcraw_emu"}) {
            KELVARA_REQUIRE_TOOL(tool);
        }
        m_source = GetParam().source;
        if (!m_source->goexifSample.empty() && GoexifSamples().empty())
            GTEST_SKIP() << "golang-github-rwcarlsen-goexif-dev is not installed";
        m_kind = KindOf(GetParam().output);
        m_what = m_source->name + " converted to " + m_kind.name;
        m_sourcePath = m_dir.File(m_source->name);
        m_source->write(m_sourcePath);
        if (HasFatalFailure()) return;

        const std::string outDir = m_dir.File("out");
        fs::create_directory(outDir);
        std::vector<std::string> argv = {kKelvara,  "--settings",   m_dir.File("none.ini"),
                                         "convert", "--output-dir", outDir};
        argv.insert(argv.end(), m_kind.args.begin(), m_kind.args.end());
        argv.push_back(m_sourcePath);
        const CommandResult run = RunCommand(argv);
        ASSERT_EQ(run.exitCode, 0) << m_what << ": " << run.err << run.out;
        std::vector<std::string> outputs;
        for (const auto& e : fs::directory_iterator(outDir)) outputs.push_back(e.path().string());
        ASSERT_EQ(outputs.size(), 1u) << m_what << ": " << run.out;
        m_outputPath = outputs[0];
    }

    // The orientation the output must carry: a JPEG keeps its tag (and its
    // pixels as stored), a RAW file comes out upright with orientation 1.
    int ExpectedOrientation(const ExiftoolReport& source) const {
        return m_source->kind == SourceKind::Jpeg ? OrientationOf(source) : 1;
    }

    // The source's and the output's tags, in one run of exiftool.
    std::pair<ExiftoolReport, ExiftoolReport> ReadBoth(const std::vector<std::string>& tags,
                                                       bool validate) const {
        const auto r = ReadWithExiftool({m_sourcePath, m_outputPath}, tags, validate);
        EXPECT_TRUE(r[0].ran && r[1].ran) << m_what << ": exiftool cannot read the files";
        return {r[0], r[1]};
    }

    void ReportProblems(const std::vector<std::string>& problems) const {
        std::string report;
        for (const std::string& p : problems) report += "\n  - " + p;
        EXPECT_TRUE(problems.empty())
            << m_what << " (" << fs::path(m_outputPath).filename().string() << "):" << report;
    }

    TempDir m_dir;
    const Source* m_source = nullptr;
    OutputKind m_kind{};
    std::string m_what, m_sourcePath, m_outputPath;
};

// Both decoded by outside decoders, turned upright by their own orientation
// tags, and compared.
TEST_P(ConvertedFile, ShowsTheSourcesPicture) {
    const auto [sourceExif, outExif] = ReadBoth({"Orientation"}, false);
    const DecodedPicture sourceDecoded =
        m_source->kind == SourceKind::Jpeg
            ? DecodeJpegWithDjpeg(m_sourcePath)
            : DecodeRawWithDcrawEmu(m_sourcePath, kDcrawEmuAsKelvara);
    ASSERT_TRUE(sourceDecoded.picture && sourceDecoded.complaints.empty())
        << m_source->name << ": " << testing::PrintToString(sourceDecoded.complaints);
    // Turning works on the pixels as held; the orientation tag is left alone.
    RgbPicture expected = *sourceDecoded.picture;
    if (m_kind.turnedLeft) expected = TurnedLeft(expected);

    std::vector<std::string> problems;
    auto problem = [&](const std::string& area, const std::string& text) {
        if (!text.empty()) problems.push_back(area + ": " + text);
    };
    const DecodedPicture out = m_kind.jpeg
                                   ? DecodeJpegWithDjpeg(m_outputPath)
                                   : DecodeTiffWithTiff2rgba(m_outputPath, m_dir.Path().string());
    for (const std::string& c : out.complaints)
        if (!IsKnownDecoderMessage(c)) problems.push_back(c);
    if (out.picture) {
        const RgbPicture upright = Upright(*out.picture, OrientationOf(outExif));
        problem("picture (upright, against the source's)",
                DescribePictureDifference(Upright(expected, ExpectedOrientation(sourceExif)),
                                          upright, kPictureTolerance));
        if (m_source->kind == SourceKind::Raw) {
            const DngFixtureOptions fixture;
            RgbPicture bands = BandNumbers(fixture.width, fixture.height);
            bands = Upright(bands, m_source->rawOrientation);
            if (m_kind.turnedLeft) bands = TurnedLeft(bands);
            if (bands.width == upright.width && bands.height == upright.height)
                problem("picture (against the fixture's scene)", SceneProblems(upright, bands));
        }
    }
    ReportProblems(problems);
}

// The camera fields read back as in the source, the image size as written, and
// for a JPEG the segments a converter must drop or keep.
TEST_P(ConvertedFile, CarriesTheSourcesMetadata) {
    const auto [sourceExif, outExif] = ReadBoth(kTagsRead, false);

    std::vector<std::string> problems;
    CheckCarriedFields(sourceExif, outExif, problems);
    if (OrientationOf(outExif) != ExpectedOrientation(sourceExif))
        problems.push_back("orientation is " + std::to_string(OrientationOf(outExif)) +
                           ", expected " + std::to_string(ExpectedOrientation(sourceExif)));
    CheckImageSizeFields(outExif, m_kind.jpeg, problems);
    if (m_kind.jpeg && m_source->kind == SourceKind::Jpeg)
        CheckJpegSegments(JpegSegmentsBeforeScan(ReadBytes(m_sourcePath)),
                          JpegSegmentsBeforeScan(ReadBytes(m_outputPath)), problems);
    ReportProblems(problems);
}

// No error, and no warning but those the source itself already has.
TEST_P(ConvertedFile, PassesExiftoolsValidation) {
    const auto [sourceExif, outExif] = ReadBoth(kValidationTags, true);
    std::vector<std::string> problems;
    CheckValidation(sourceExif, outExif, problems);
    ReportProblems(problems);
}

// exiftool's whole reading of the source and of the output, unknown tags
// included: nothing in the output that the source lacks but what the program
// sets, and every EXIF, GPS, interoperability and maker-note tag of the source
// read back with its value, but for what describes the old encoding.
TEST_P(ConvertedFile, NeitherInventsNorLosesAnyTag) {
    const auto r = ReadAllWithExiftool({m_sourcePath, m_outputPath});
    ASSERT_TRUE(r[0].ran && r[1].ran) << m_what << ": exiftool cannot read the files";
    std::vector<std::string> problems;
    CheckNothingInvented(r[0], r[1], m_kind.jpeg, problems);
    CheckNothingLost(r[0], r[1], m_kind.jpeg, problems);
    ReportProblems(problems);
}

INSTANTIATE_TEST_SUITE_P(SourcesAndOutputs, ConvertedFile, testing::ValuesIn(AllCases()), CaseName);

// The cases whose output is a TIFF file.
std::vector<Case> TiffCases() {
    std::vector<Case> cases;
    for (const Case& c : AllCases())
        if (!KindOf(c.output).jpeg) cases.push_back(c);
    return cases;
}

class ConvertedTiffFile : public ConvertedFile {};

// libtiff reads the EXIF and GPS directories of a TIFF output without setting
// any of their tags aside for its type or count.
TEST_P(ConvertedTiffFile, ShowsItsExifTagsToLibtiff) {
    KELVARA_REQUIRE_TOOL("tiffinfo");
    const CommandResult info = RunCommand({"tiffinfo", m_outputPath});
    std::vector<std::string> problems;
    if (info.out.find("--- EXIF directory") == std::string::npos)
        problems.push_back("tiffinfo lists no EXIF directory");
    for (const std::string& line : SplitLines(info.err)) {
        // libtiff's own table types GainControl as a RATIONAL; EXIF says SHORT.
        if (line.find("\"GainControl\"") != std::string::npos) continue;
        if (line.find("tag ignored") != std::string::npos ||
            line.find("Wrong data type") != std::string::npos ||
            line.find("incorrect count") != std::string::npos)
            problems.push_back("tiffinfo: " + line);
    }
    ReportProblems(problems);
}

INSTANTIATE_TEST_SUITE_P(SourcesAndOutputs, ConvertedTiffFile, testing::ValuesIn(TiffCases()),
                         CaseName);

// "EXIF 삭제" leaves nothing the camera made: what the output states is the
// program's own, and it is a valid block.
TEST(AConversionThatStripsExif, KeepsOnlyWhatTheProgramStates) {
    KELVARA_REQUIRE_TOOL("exiftool");
    TempDir dir;
    const std::string source = dir.File("DSCN0012.jpg");
    fs::copy_file(kCameraFolder / "DSCN0012.jpg", source);
    for (const char* format : {"jpg", "tif"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.File(std::string("out-") + format);
        fs::create_directory(out);
        const CommandResult run =
            RunCommand({kKelvara, "--settings", dir.File("none.ini"), "convert", "--strip-exif",
                        "--format", format, "--output-dir", out, source});
        ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
        const std::string output =
            (fs::path(out) / (std::string("DSCN0012_Kv.") + format)).string();
        const ExiftoolReport r = ReadAllWithExiftool({output})[0];
        ASSERT_TRUE(r.ran);
        std::vector<std::string> problems;
        for (const auto& [key, value] : r.fields)
            if ((key.rfind("EXIF:", 0) == 0 || IsMakerNoteTag(key)) &&
                !SetByTheProgram(key, std::string(format) == "jpg"))
                problems.push_back(key + " = " + value);
        for (const std::string& w : r.warnings) problems.push_back("exiftool warning: " + w);
        EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    }
}

}  // namespace
