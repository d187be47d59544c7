#include "imaging/io_params.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "imaging/ie_text.h"
#include "imaging/img_io.h"

// ---------------------------------------------------------------------------
// Number formats

std::string IEFormatDouble(double v) {
    if (v == 0.0) return "0";  // also folds -0.0
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    // to_chars keeps trailing zeros of the fixed form only when needed; the
    // general form with a precision may leave them, so drop them by hand.
    const size_t e = s.find_first_of("eE");
    std::string mant = s.substr(0, e), exp = e == std::string::npos ? "" : s.substr(e);
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0') mant.pop_back();
        if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    return mant + exp;
}

bool IEParseDouble(std::string_view s, double& out) {
    s = IETrimBlanks(s);
    if (s.empty()) return false;
    std::string t(s);
    for (char& c : t)
        if (c == ',') c = '.';
    const char* b = t.data();
    const char* e = t.data() + t.size();
    if (*b == '+') ++b;
    double v = 0;
    auto res = std::from_chars(b, e, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != e || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool IEParseInt(std::string_view s, int32_t& out) {
    s = IETrimBlanks(s);
    if (s.empty()) return false;
    bool neg = false;
    if (s.front() == '-' || s.front() == '+') {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    int64_t v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    if (neg) v = -v;
    if (base == 16 && !neg && v > INT32_MAX && v <= int64_t(UINT32_MAX)) v = int32_t(uint32_t(v));
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

// ---------------------------------------------------------------------------
// The by-name table

namespace {

std::string boolText(bool b) {
    return b ? "1" : "0";
}

bool textToBool(std::string_view s) {
    const std::string u = IEUpperAscii(s);
    return u == "1" || u == "TRUE" || u == "T";
}

int32_t textToInt(std::string_view s, int32_t fallback) {
    int32_t v;
    return IEParseInt(s, v) ? v : fallback;
}

double textToDouble(std::string_view s) {
    double v;
    return IEParseDouble(s, v) ? v : 0.0;
}

using Getter = std::string (*)(const TIOParamsVals&);
using Setter = void (*)(TIOParamsVals&, std::string_view);

struct Prop {
    const char* key;
    Getter get;
    Setter set;  // null: read only
};

using P = TIOParamsVals;

template <auto M>
std::string getInt(const P& p) {
    return std::to_string(int64_t(p.*M));
}
template <auto M, int32_t Fallback = 0>
void setInt(P& p, std::string_view s) {
    p.*M = textToInt(s, Fallback);
}
// Enumerations stored in a byte keep the low 8 bits of the number.
template <auto M>
void setByte(P& p, std::string_view s) {
    using E = std::remove_reference_t<decltype(p.*M)>;
    p.*M = static_cast<E>(uint8_t(textToInt(s, 0)));
}
template <auto M>
std::string getBool(const P& p) {
    return boolText(p.*M);
}
template <auto M>
void setBool(P& p, std::string_view s) {
    p.*M = textToBool(s);
}
template <auto M>
std::string getDouble(const P& p) {
    return IEFormatDouble(p.*M);
}
template <auto M>
void setDouble(P& p, std::string_view s) {
    p.*M = textToDouble(s);
}
template <auto M>
std::string getText(const P& p) {
    return p.*M;
}
template <auto M>
void setText(P& p, std::string_view s) {
    p.*M = std::string(s);
}
template <auto M>
std::string getText16(const P& p) {
    return IEUtf16ToUtf8(p.*M);
}
template <auto M>
void setText16(P& p, std::string_view s) {
    p.*M = IEUtf8ToUtf16(s);
}

#define KINT(key, m) \
    { key, &getInt<&P::m>, &setInt<&P::m> }
#define KINTF(key, m, fb) \
    { key, &getInt<&P::m>, &setInt<&P::m, fb> }
#define KINT_RO(key, m) \
    { key, &getInt<&P::m>, nullptr }
#define KBYTE(key, m) \
    { key, &getInt<&P::m>, &setByte<&P::m> }
#define KBOOL(key, m) \
    { key, &getBool<&P::m>, &setBool<&P::m> }
#define KDBL(key, m) \
    { key, &getDouble<&P::m>, &setDouble<&P::m> }
#define KTXT(key, m) \
    { key, &getText<&P::m>, &setText<&P::m> }
#define KTXT16(key, m) \
    { key, &getText16<&P::m>, &setText16<&P::m> }
#define KSET(key, get, body)                             \
    {                                                    \
        key, get, [](P& p, std::string_view s) { body; } \
    }

const Prop kProps[] = {
    // General.
    {"FILENAME", &getText<&P::FileName>, nullptr},
    KINT_RO("FILETYPE", FileType),
    KINTF("WIDTH", Width, 1),
    KINTF("HEIGHT", Height, 1),
    KINTF("BITSPERSAMPLE", BitsPerSample, 8),
    KINTF("SAMPLESPERPIXEL", SamplesPerPixel, 8),
    KSET("DPIX", &getInt<&P::DpiX>, p.SetDpiX(textToInt(s, 1))),
    KSET("DPIY", &getInt<&P::DpiY>, p.SetDpiY(textToInt(s, 1))),
    KSET("IMAGEINDEX", &getInt<&P::ImageIndex>, p.SetImageIndex(textToInt(s, 0))),
    KSET("IMAGECOUNT", &getInt<&P::ImageCount>, p.SetImageCount(textToInt(s, 0))),
    KSET("GETTHUMBNAIL", &getBool<&P::GetThumbnail>, p.SetGetThumbnail(textToBool(s))),
    KBOOL("ISNATIVEPIXELFORMAT", IsNativePixelFormat),
    {"COLORMAPCOUNT", [](const P& p) { return std::to_string(p.ColorMap.size()); }, nullptr},
    // JPEG.
    KBYTE("JPEG_COLORSPACE", JPEG_ColorSpace),
    KINT("JPEG_QUALITY", JPEG_Quality),
    KBYTE("JPEG_DCTMETHOD", JPEG_DCTMethod),
    KBOOL("JPEG_OPTIMALHUFFMAN", JPEG_OptimalHuffman),
    KINT("JPEG_SMOOTH", JPEG_Smooth),
    KBOOL("JPEG_PROGRESSIVE", JPEG_Progressive),
    KBYTE("JPEG_SCALE", JPEG_Scale),
    KSET("JPEG_GETEXIFTHUMBNAIL", &getBool<&P::JPEG_GetExifThumbnail>,
         p.SetJPEG_GetExifThumbnail(textToBool(s))),
    KINT_RO("JPEG_ORIGINALWIDTH", JPEG_OriginalWidth),
    KINT_RO("JPEG_ORIGINALHEIGHT", JPEG_OriginalHeight),
    // TIFF.
    KBYTE("TIFF_COMPRESSION", TIFF_Compression),
    KSET("TIFF_IMAGEINDEX", &getInt<&P::TIFF_ImageIndex>, p.SetImageIndex(textToInt(s, 0))),
    KINT("TIFF_SUBINDEX", TIFF_SubIndex),
    KBYTE("TIFF_PHOTOMETINTEPRET", TIFF_PhotometInterpret),
    KINT("TIFF_PLANARCONF", TIFF_PlanarConf),
    KINT("TIFF_XPOS", TIFF_XPos),
    KINT("TIFF_YPOS", TIFF_YPos),
    KTXT("TIFF_DOCUMENTNAME", TIFF_DocumentName),
    KTXT("TIFF_IMAGEDESCRIPTION", TIFF_ImageDescription),
    KTXT("TIFF_PAGENAME", TIFF_PageName),
    KINT("TIFF_PAGENUMBER", TIFF_PageNumber),
    KINT("TIFF_PAGECOUNT", TIFF_PageCount),
    KSET("TIFF_ORIENTATION", &getInt<&P::TIFF_Orientation>, p.SetTIFF_Orientation(textToInt(s, 1))),
    KBOOL("TIFF_ENABLEADJUSTORIENTATION", TIFF_EnableAdjustOrientation),
    KINT("TIFF_JPEGQUALITY", TIFF_JPEGQuality),
    KBYTE("TIFF_JPEGCOLORSPACE", TIFF_JPEGColorSpace),
    KINT("TIFF_ZIPCOMPRESSION", TIFF_ZIPCompression),
    KINTF("TIFF_FILLORDER", TIFF_FillOrder, 1),
    {"TIFF_BYTEORDER", &getInt<&P::TIFF_ByteOrder>,
     [](P& p, std::string_view s) { p.TIFF_ByteOrder = TIOByteOrder(uint8_t(textToInt(s, 1))); }},
    KINT_RO("TIFF_IMAGECOUNT", TIFF_ImageCount),
    // EXIF.
    KBOOL("EXIF_HASEXIF", EXIF_HasEXIFData),
    KTXT("EXIF_IMAGEDESCRIPTION", EXIF_ImageDescription),
    KTXT("EXIF_MAKE", EXIF_Make),
    KTXT("EXIF_MODEL", EXIF_Model),
    KTXT("EXIF_SOFTWARE", EXIF_Software),
    KTXT("EXIF_ARTIST", EXIF_Artist),
    KTXT("EXIF_DATETIME", EXIF_DateTime),
    KTXT("EXIF_COPYRIGHT", EXIF_Copyright),
    KSET("EXIF_ORIENTATION", &getInt<&P::EXIF_Orientation>, p.SetEXIF_Orientation(textToInt(s, 0))),
    KSET("EXIF_XRESOLUTION", &getDouble<&P::EXIF_XResolution>,
         p.SetEXIF_XResolution(textToDouble(s))),
    KSET("EXIF_YRESOLUTION", &getDouble<&P::EXIF_YResolution>,
         p.SetEXIF_YResolution(textToDouble(s))),
    KINT("EXIF_RESOLUTIONUNIT", EXIF_ResolutionUnit),
    KDBL("EXIF_EXPOSURETIME", EXIF_ExposureTime),
    KDBL("EXIF_FNUMBER", EXIF_FNumber),
    KINT("EXIF_EXPOSUREPROGRAM", EXIF_ExposureProgram),
    KTXT("EXIF_EXIFVERSION", EXIF_ExifVersion),
    KTXT("EXIF_DATETIMEORIGINAL", EXIF_DateTimeOriginal),
    KTXT("EXIF_DATETIMEDIGITIZED", EXIF_DateTimeDigitized),
    KDBL("EXIF_COMPRESSEDBITSPERPIXEL", EXIF_CompressedBitsPerPixel),
    KDBL("EXIF_SHUTTERSPEEDVALUE", EXIF_ShutterSpeedValue),
    KDBL("EXIF_APERTUREVALUE", EXIF_ApertureValue),
    KDBL("EXIF_BRIGHTNESSVALUE", EXIF_BrightnessValue),
    KDBL("EXIF_EXPOSUREBIASVALUE", EXIF_ExposureBiasValue),
    KDBL("EXIF_MAXAPERTUREVALUE", EXIF_MaxApertureValue),
    KDBL("EXIF_SUBJECTDISTANCE", EXIF_SubjectDistance),
    KINT("EXIF_METERINGMODE", EXIF_MeteringMode),
    KINT("EXIF_LIGHTSOURCE", EXIF_LightSource),
    KINT("EXIF_FLASH", EXIF_Flash),
    KDBL("EXIF_FOCALLENGTH", EXIF_FocalLength),
    KTXT("EXIF_SUBSECTIME", EXIF_SubsecTime),
    KTXT("EXIF_SUBSECTIMEORIGINAL", EXIF_SubsecTimeOriginal),
    KTXT("EXIF_SUBSECTIMEDIGITIZED", EXIF_SubsecTimeDigitized),
    KTXT("EXIF_FLASHPIXVERSION", EXIF_FlashPixVersion),
    KINT("EXIF_COLORSPACE", EXIF_ColorSpace),
    KINT("EXIF_EXIFIMAGEWIDTH", EXIF_ExifImageWidth),
    KINT("EXIF_EXIFIMAGEHEIGHT", EXIF_ExifImageHeight),
    KTXT("EXIF_RELATEDSOUNDFILE", EXIF_RelatedSoundFile),
    KDBL("EXIF_FOCALPLANEXRESOLUTION", EXIF_FocalPlaneXResolution),
    KDBL("EXIF_FOCALPLANEYRESOLUTION", EXIF_FocalPlaneYResolution),
    KINT("EXIF_FOCALPLANERESOLUTIONUNIT", EXIF_FocalPlaneResolutionUnit),
    KDBL("EXIF_EXPOSUREINDEX", EXIF_ExposureIndex),
    KINT("EXIF_SENSINGMETHOD", EXIF_SensingMethod),
    KINT("EXIF_FILESOURCE", EXIF_FileSource),
    KINT("EXIF_SCENETYPE", EXIF_SceneType),
    KTXT("EXIF_USERCOMMENT", EXIF_UserComment),
    KTXT("EXIF_USERCOMMENTCODE", EXIF_UserCommentCode),
    KTXT16("EXIF_XPTITLE", EXIF_XPTitle),
    KTXT16("EXIF_XPCOMMENT", EXIF_XPComment),
    KTXT16("EXIF_XPAUTHOR", EXIF_XPAuthor),
    KTXT16("EXIF_XPKEYWORDS", EXIF_XPKeywords),
    KTXT16("EXIF_XPSUBJECT", EXIF_XPSubject),
    KINT("EXIF_EXPOSUREMODE", EXIF_ExposureMode),
    KINT("EXIF_WHITEBALANCE", EXIF_WhiteBalance),
    KDBL("EXIF_DIGITALZOOMRATIO", EXIF_DigitalZoomRatio),
    KINT("EXIF_FOCALLENGTHIN35MMFILM", EXIF_FocalLengthIn35mmFilm),
    KINT("EXIF_SCENECAPTURETYPE", EXIF_SceneCaptureType),
    KINT("EXIF_GAINCONTROL", EXIF_GainControl),
    KINT("EXIF_CONTRAST", EXIF_Contrast),
    KINT("EXIF_SATURATION", EXIF_Saturation),
    KINT("EXIF_SHARPNESS", EXIF_Sharpness),
    KINT("EXIF_SUBJECTDISTANCERANGE", EXIF_SubjectDistanceRange),
    KTXT("EXIF_IMAGEUNIQUEID", EXIF_ImageUniqueID),
    // GPS.
    KTXT("EXIF_GPSVERSIONID", EXIF_GPSVersionID),
    KTXT("EXIF_GPSLATITUDEREF", EXIF_GPSLatitudeRef),
    KDBL("EXIF_GPSLATITUDEDEGREES", EXIF_GPSLatitudeDegrees),
    KDBL("EXIF_GPSLATITUDEMINUTES", EXIF_GPSLatitudeMinutes),
    KDBL("EXIF_GPSLATITUDESECONDS", EXIF_GPSLatitudeSeconds),
    KTXT("EXIF_GPSLONGITUDEREF", EXIF_GPSLongitudeRef),
    KDBL("EXIF_GPSLONGITUDEDEGREES", EXIF_GPSLongitudeDegrees),
    KDBL("EXIF_GPSLONGITUDEMINUTES", EXIF_GPSLongitudeMinutes),
    KDBL("EXIF_GPSLONGITUDESECONDS", EXIF_GPSLongitudeSeconds),
    KTXT("EXIF_GPSALTITUDEREF", EXIF_GPSAltitudeRef),
    KDBL("EXIF_GPSALTITUDE", EXIF_GPSAltitude),
    KDBL("EXIF_GPSTIMESTAMPHOUR", EXIF_GPSTimeStampHour),
    KDBL("EXIF_GPSTIMESTAMPMINUTE", EXIF_GPSTimeStampMinute),
    KDBL("EXIF_GPSTIMESTAMPSECOND", EXIF_GPSTimeStampSecond),
    KTXT("EXIF_GPSSATELLITES", EXIF_GPSSatellites),
    KTXT("EXIF_GPSSTATUS", EXIF_GPSStatus),
    KTXT("EXIF_GPSMEASUREMODE", EXIF_GPSMeasureMode),
    KDBL("EXIF_GPSDOP", EXIF_GPSDOP),
    KTXT("EXIF_GPSSPEEDREF", EXIF_GPSSpeedRef),
    KDBL("EXIF_GPSSPEED", EXIF_GPSSpeed),
    KTXT("EXIF_GPSTRACKREF", EXIF_GPSTrackRef),
    KDBL("EXIF_GPSTRACK", EXIF_GPSTrack),
    KTXT("EXIF_GPSIMGDIRECTIONREF", EXIF_GPSImgDirectionRef),
    KDBL("EXIF_GPSIMGDIRECTION", EXIF_GPSImgDirection),
    KTXT("EXIF_GPSMAPDATUM", EXIF_GPSMapDatum),
    KTXT("EXIF_GPSDESTLATITUDEREF", EXIF_GPSDestLatitudeRef),
    KDBL("EXIF_GPSDESTLATITUDEDEGREES", EXIF_GPSDestLatitudeDegrees),
    KDBL("EXIF_GPSDESTLATITUDEMINUTES", EXIF_GPSDestLatitudeMinutes),
    KDBL("EXIF_GPSDESTLATITUDESECONDS", EXIF_GPSDestLatitudeSeconds),
    KTXT("EXIF_GPSDESTLONGITUDEREF", EXIF_GPSDestLongitudeRef),
    KDBL("EXIF_GPSDESTLONGITUDEDEGREES", EXIF_GPSDestLongitudeDegrees),
    KDBL("EXIF_GPSDESTLONGITUDEMINUTES", EXIF_GPSDestLongitudeMinutes),
    KDBL("EXIF_GPSDESTLONGITUDESECONDS", EXIF_GPSDestLongitudeSeconds),
    KTXT("EXIF_GPSDESTBEARINGREF", EXIF_GPSDestBearingRef),
    KDBL("EXIF_GPSDESTBEARING", EXIF_GPSDestBearing),
    KTXT("EXIF_GPSDESTDISTANCEREF", EXIF_GPSDestDistanceRef),
    KDBL("EXIF_GPSDESTDISTANCE", EXIF_GPSDestDistance),
    KTXT("EXIF_GPSDATESTAMP", EXIF_GPSDateStamp),
    // Other metadata.
    KTXT("XMP_INFO", XMP_Info),
    // RAW decode settings.
    KBOOL("RAW_HALFSIZE", RAW_HalfSize),
    KDBL("RAW_GAMMA", RAW_Gamma),
    KDBL("RAW_BRIGHT", RAW_Bright),
    KDBL("RAW_REDSCALE", RAW_RedScale),
    KDBL("RAW_BLUESCALE", RAW_BlueScale),
    KBOOL("RAW_QUICKINTERPOLATE", RAW_QuickInterpolate),
    KBOOL("RAW_USEAUTOWB", RAW_UseAutoWB),
    KBOOL("RAW_USECAMERAWB", RAW_UseCameraWB),
    KBOOL("RAW_FOURCOLORRGB", RAW_FourColorRGB),
    KBOOL("RAW_AUTOADJUSTCOLORS", RAW_AutoAdjustColors),
    KTXT("RAW_CAMERA", RAW_Camera),
    KSET("RAW_GETEXIFTHUMBNAIL", &getBool<&P::RAW_GetExifThumbnail>,
         p.SetRAW_GetExifThumbnail(textToBool(s))),
};

#undef KINT
#undef KINTF
#undef KINT_RO
#undef KBYTE
#undef KBOOL
#undef KDBL
#undef KTXT
#undef KTXT16
#undef KSET

const Prop* findProp(const std::string& key) {
    for (const Prop& p : kProps)
        if (key == p.key) return &p;
    return nullptr;
}

// Control characters (below 32, and 127) never belong in a key or a value.
std::string stripControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127) out.push_back(c);
    }
    return out;
}

constexpr std::string_view kColorMapItem = "COLORMAPITEM";

// "COLORMAPITEM12" -> 12; -1 when the key is not a palette entry.
int colorMapIndex(const std::string& key) {
    if (key.compare(0, kColorMapItem.size(), kColorMapItem) != 0) return -1;
    const std::string_view digits = std::string_view(key).substr(kColorMapItem.size());
    if (digits.empty()) return -1;
    int v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || v < 0) return -1;
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TIOParamsVals::TIOParamsVals(TImgIO* owner) : m_owner(owner) {
    SetDefaultParams();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaultParams() {
    FileName.clear();
    FileType = 0;
    Width = Height = 0;
    DpiX = DpiY = 0;
    if (m_owner) {
        const TIEBitmap& bmp = m_owner->Bitmap();
        Width = bmp.Width();
        Height = bmp.Height();
        SetDpiX(300);
        SetDpiY(300);
    }
    BitsPerSample = 8;
    SamplesPerPixel = 3;
    ImageIndex = ImageCount = 0;
    GetThumbnail = false;
    IsNativePixelFormat = false;
    ColorMap.clear();

    JPEG_ColorSpace = ioJPEG_YCbCr;
    JPEG_Quality = 80;
    JPEG_DCTMethod = ioJPEG_ISLOW;
    JPEG_OptimalHuffman = false;
    JPEG_Smooth = 0;
    JPEG_Progressive = false;
    JPEG_Scale = ioJPEG_FULLSIZE;
    JPEG_GetExifThumbnail = false;
    JPEG_OriginalWidth = JPEG_OriginalHeight = 0;

    TIFF_Compression = ioTIFF_UNCOMPRESSED;
    TIFF_ImageIndex = 0;
    TIFF_SubIndex = -1;
    TIFF_PhotometInterpret = ioTIFF_RGB;
    TIFF_PlanarConf = 1;
    TIFF_XPos = TIFF_YPos = 0;
    TIFF_DocumentName.clear();
    TIFF_ImageDescription.clear();
    TIFF_PageName.clear();
    TIFF_PageNumber = TIFF_PageCount = -1;
    TIFF_Orientation = 1;
    TIFF_EnableAdjustOrientation = false;
    TIFF_JPEGQuality = 80;
    TIFF_JPEGColorSpace = ioJPEG_YCbCr;
    TIFF_ZIPCompression = 1;
    TIFF_FillOrder = 1;
    TIFF_ByteOrder = ioLittleEndian;
    TIFF_ImageCount = 0;
    TIFF_LZWCompFunc = DefTIFF_LZWCOMPFUNC;

    RAW_HalfSize = false;
    RAW_Gamma = 0.6;
    RAW_Bright = 1.0;
    RAW_RedScale = RAW_BlueScale = 1.0;
    RAW_QuickInterpolate = true;
    RAW_UseAutoWB = RAW_UseCameraWB = RAW_FourColorRGB = RAW_AutoAdjustColors = false;
    RAW_Camera.clear();
    RAW_GetExifThumbnail = false;

    // The EXIF members are reset after the resolution setters above, so a fresh
    // record has DpiX 300 but EXIF_XResolution 0.0.
    ResetEXIF();
    JPEG_Markers.Clear();
    IPTC_Info.Clear();
    GIF_Comments.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    XMP_Info.clear();
    InputICC.clear();
    ImagingAnnot.clear();
}

void TIOParamsVals::ResetInfo() {
    IPTC_Info.Clear();
    ImagingAnnot.clear();
    JPEG_Markers.Clear();
    ResetEXIF();
    GIF_Comments.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    TIFF_DocumentName.clear();
    TIFF_ImageDescription.clear();
    TIFF_PageName.clear();
    XMP_Info.clear();
    InputICC.clear();
}

void TIOParamsVals::ResetEXIF() {
    EXIF_HasEXIFData = false;
    EXIF_Bitmap.reset();
    for (std::string* s : {&EXIF_ImageDescription,
                           &EXIF_Make,
                           &EXIF_Model,
                           &EXIF_Software,
                           &EXIF_Artist,
                           &EXIF_DateTime,
                           &EXIF_Copyright,
                           &EXIF_ExifVersion,
                           &EXIF_DateTimeOriginal,
                           &EXIF_DateTimeDigitized,
                           &EXIF_SubsecTime,
                           &EXIF_SubsecTimeOriginal,
                           &EXIF_SubsecTimeDigitized,
                           &EXIF_FlashPixVersion,
                           &EXIF_RelatedSoundFile,
                           &EXIF_UserComment,
                           &EXIF_UserCommentCode,
                           &EXIF_ImageUniqueID,
                           &EXIF_GPSVersionID,
                           &EXIF_GPSLatitudeRef,
                           &EXIF_GPSLongitudeRef,
                           &EXIF_GPSAltitudeRef,
                           &EXIF_GPSSatellites,
                           &EXIF_GPSStatus,
                           &EXIF_GPSMeasureMode,
                           &EXIF_GPSSpeedRef,
                           &EXIF_GPSTrackRef,
                           &EXIF_GPSImgDirectionRef,
                           &EXIF_GPSMapDatum,
                           &EXIF_GPSDestLatitudeRef,
                           &EXIF_GPSDestLongitudeRef,
                           &EXIF_GPSDestBearingRef,
                           &EXIF_GPSDestDistanceRef,
                           &EXIF_GPSDateStamp})
        s->clear();
    for (double* d : {&EXIF_XResolution,
                      &EXIF_YResolution,
                      &EXIF_ExposureTime,
                      &EXIF_FNumber,
                      &EXIF_CompressedBitsPerPixel,
                      &EXIF_ShutterSpeedValue,
                      &EXIF_ApertureValue,
                      &EXIF_BrightnessValue,
                      &EXIF_ExposureBiasValue,
                      &EXIF_MaxApertureValue,
                      &EXIF_SubjectDistance,
                      &EXIF_FocalLength,
                      &EXIF_FocalPlaneXResolution,
                      &EXIF_FocalPlaneYResolution,
                      &EXIF_ExposureIndex,
                      &EXIF_GPSLatitudeDegrees,
                      &EXIF_GPSLatitudeMinutes,
                      &EXIF_GPSLatitudeSeconds,
                      &EXIF_GPSLongitudeDegrees,
                      &EXIF_GPSLongitudeMinutes,
                      &EXIF_GPSLongitudeSeconds,
                      &EXIF_GPSAltitude,
                      &EXIF_GPSTimeStampHour,
                      &EXIF_GPSTimeStampMinute,
                      &EXIF_GPSTimeStampSecond,
                      &EXIF_GPSDOP,
                      &EXIF_GPSSpeed,
                      &EXIF_GPSTrack,
                      &EXIF_GPSImgDirection,
                      &EXIF_GPSDestLatitudeDegrees,
                      &EXIF_GPSDestLatitudeMinutes,
                      &EXIF_GPSDestLatitudeSeconds,
                      &EXIF_GPSDestLongitudeDegrees,
                      &EXIF_GPSDestLongitudeMinutes,
                      &EXIF_GPSDestLongitudeSeconds,
                      &EXIF_GPSDestBearing,
                      &EXIF_GPSDestDistance})
        *d = 0.0;
    for (int32_t* i :
         {&EXIF_Orientation, &EXIF_ResolutionUnit, &EXIF_YCbCrPositioning, &EXIF_ExposureProgram,
          &EXIF_MeteringMode, &EXIF_LightSource, &EXIF_Flash, &EXIF_ColorSpace,
          &EXIF_ExifImageWidth, &EXIF_ExifImageHeight, &EXIF_FocalPlaneResolutionUnit,
          &EXIF_SensingMethod, &EXIF_FileSource, &EXIF_SceneType})
        *i = 0;
    for (int32_t* i : {&EXIF_ExposureMode, &EXIF_WhiteBalance, &EXIF_FocalLengthIn35mmFilm,
                       &EXIF_SceneCaptureType, &EXIF_GainControl, &EXIF_Contrast, &EXIF_Saturation,
                       &EXIF_Sharpness, &EXIF_SubjectDistanceRange})
        *i = -1;
    EXIF_DigitalZoomRatio = -1.0;
    for (double& d : EXIF_WhitePoint) d = 0.0;
    for (double& d : EXIF_PrimaryChromaticities) d = 0.0;
    for (double& d : EXIF_YCbCrCoefficients) d = 0.0;
    for (double& d : EXIF_ReferenceBlackWhite) d = 0.0;
    EXIF_ISOSpeedRatings[0] = EXIF_ISOSpeedRatings[1] = 0;
    EXIF_MakerNote.Clear();
    for (std::u16string* s :
         {&EXIF_XPTitle, &EXIF_XPComment, &EXIF_XPAuthor, &EXIF_XPKeywords, &EXIF_XPSubject})
        s->clear();
    JPEG_Markers.DeleteMarker(JPEG_Markers.IndexOfExif());
}

void TIOParamsVals::Assign(const TIOParamsVals& o) {
    if (this == &o) return;
    TImgIO* owner = m_owner;
    *this = o;  // member-wise; the owned objects copy deeply
    m_owner = owner;
}

// ---------------------------------------------------------------------------
// Setters with side effects

void TIOParamsVals::SetDpiX(int n) {
    DpiX = n;
    EXIF_XResolution = double(n);
}

void TIOParamsVals::SetDpiY(int n) {
    DpiY = n;
    EXIF_YResolution = double(n);
}

void TIOParamsVals::SetDpi(int n) {
    SetDpiX(n);
    SetDpiY(n);
}

// Truncation toward zero, clamped so that a huge or broken resolution cannot
// overflow the integer member.
static int truncDpi(double x) {
    if (!std::isfinite(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return int(std::trunc(x));
}

void TIOParamsVals::SetEXIF_XResolution(double x) {
    SetDpiX(truncDpi(x));
    EXIF_XResolution = x;
}

void TIOParamsVals::SetEXIF_YResolution(double x) {
    SetDpiY(truncDpi(x));
    EXIF_YResolution = x;
}

void TIOParamsVals::SetTIFF_Orientation(int n) {
    TIFF_Orientation = EXIF_Orientation = n;
}
void TIOParamsVals::SetEXIF_Orientation(int n) {
    TIFF_Orientation = EXIF_Orientation = n;
}
void TIOParamsVals::SetImageIndex(int n) {
    ImageIndex = TIFF_ImageIndex = n;
}
void TIOParamsVals::SetImageCount(int n) {
    ImageCount = TIFF_ImageCount = n;
}

void TIOParamsVals::SetGetThumbnail(bool b) {
    GetThumbnail = JPEG_GetExifThumbnail = RAW_GetExifThumbnail = b;
}

void TIOParamsVals::SetJPEG_GetExifThumbnail(bool b) {
    GetThumbnail = JPEG_GetExifThumbnail = b;
}
void TIOParamsVals::SetRAW_GetExifThumbnail(bool b) {
    RAW_GetExifThumbnail = b;
}

// ---------------------------------------------------------------------------
// Indexed accessors

int TIOParamsVals::GetEXIF_ISOSpeedRatings(int i) const {
    return i >= 0 && i < 2 ? EXIF_ISOSpeedRatings[i] : 0;
}
void TIOParamsVals::SetEXIF_ISOSpeedRatings(int i, int v) {
    if (i >= 0 && i < 2) EXIF_ISOSpeedRatings[i] = v;
}
double TIOParamsVals::GetEXIF_WhitePoint(int i) const {
    return i >= 0 && i < 2 ? EXIF_WhitePoint[i] : 0.0;
}
void TIOParamsVals::SetEXIF_WhitePoint(int i, double v) {
    if (i >= 0 && i < 2) EXIF_WhitePoint[i] = v;
}
double TIOParamsVals::GetEXIF_PrimaryChromaticities(int i) const {
    return i >= 0 && i < 6 ? EXIF_PrimaryChromaticities[i] : 0.0;
}
void TIOParamsVals::SetEXIF_PrimaryChromaticities(int i, double v) {
    if (i >= 0 && i < 6) EXIF_PrimaryChromaticities[i] = v;
}
double TIOParamsVals::GetEXIF_YCbCrCoefficients(int i) const {
    return i >= 0 && i < 3 ? EXIF_YCbCrCoefficients[i] : 0.0;
}
void TIOParamsVals::SetEXIF_YCbCrCoefficients(int i, double v) {
    if (i >= 0 && i < 3) EXIF_YCbCrCoefficients[i] = v;
}
double TIOParamsVals::GetEXIF_ReferenceBlackWhite(int i) const {
    return i >= 0 && i < 6 ? EXIF_ReferenceBlackWhite[i] : 0.0;
}
void TIOParamsVals::SetEXIF_ReferenceBlackWhite(int i, double v) {
    if (i >= 0 && i < 6) EXIF_ReferenceBlackWhite[i] = v;
}

// ---------------------------------------------------------------------------
// By-name access

std::string TIOParamsVals::GetProperty(std::string_view key) const {
    const std::string k = IEUpperAscii(stripControls(key));
    if (const Prop* p = findProp(k)) return p->get(*this);
    const int idx = colorMapIndex(k);
    if (idx >= 0 && size_t(idx) < ColorMap.size()) {
        const TRGB& c = ColorMap[size_t(idx)];
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }
    return "INVALID PROPERTY";
}

void TIOParamsVals::SetProperty(std::string_view key, std::string_view value) {
    const std::string k = IEUpperAscii(stripControls(key));
    const std::string v = stripControls(value);
    if (const Prop* p = findProp(k)) {
        if (p->set) p->set(*this, v);
        return;
    }
    const int idx = colorMapIndex(k);
    if (idx < 0 || size_t(idx) >= ColorMap.size()) return;
    // "r,g,b": three decimal numbers, red first; a malformed part reads 0 and
    // each value keeps its low 8 bits, as the other byte members do.
    int parts[3] = {0, 0, 0};
    std::string_view rest = v;
    for (int& part : parts) {
        const size_t comma = rest.find(',');
        part = textToInt(rest.substr(0, comma), 0);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    ColorMap[size_t(idx)] = TRGB{uint8_t(parts[2]), uint8_t(parts[1]), uint8_t(parts[0])};
}

std::vector<std::string> TIOParamsVals::PropertyKeys() const {
    std::vector<std::string> keys;
    for (const Prop& p : kProps) {
        keys.emplace_back(p.key);
        if (std::strcmp(p.key, "COLORMAPCOUNT") == 0)
            for (size_t i = 0; i < ColorMap.size(); ++i)
                keys.push_back(std::string(kColorMapItem) + std::to_string(i));
    }
    return keys;
}
