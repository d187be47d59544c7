/*
 * Holds the defaults, resets, copying and text-key access of the record that image readers and
 * writers share. GetProperty and SetProperty clean and upper-case the key, then try the two
 * constant tables here, the EXIF field table and last the palette entries. Some settings live in
 * two or three members at once, such as DpiX and EXIF_XResolution, so the writable table rows for
 * them call the setter methods that update the group together. SetDefaultParams puts the whole
 * record back to its defaults, while ResetInfo and ResetEXIF clear narrower sets of metadata.
 */
#include "imaging/io_params.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "imaging/exif_fields.h"
#include "imaging/ie_text.h"

// ---------------------------------------------------------------------------
// The by-name table

namespace {

std::string boolText(bool b) {
    return b ? "1" : "0";
}

// Case does not matter, but only these three spellings count as true; "yes", "2" and an empty text
// all read as false.
bool textToBool(std::string_view s) {
    const std::string u = IEUpperAscii(s);
    return u == "1" || u == "TRUE" || u == "T";
}

// The result is read only after a successful parse, so the uninitialised variable never leaks out.
int32_t textToInt(std::string_view s, int32_t fallback) {
    int32_t v;
    return IEParseInt(s, v) ? v : fallback;
}

// Text that does not parse gives 0.0 rather than the member's default, so a bad RAW_GAMMA value
// stores 0.0 and not 0.6.
double textToDouble(std::string_view s) {
    double v;
    return IEParseDouble(s, v) ? v : 0.0;
}

using Getter = std::string (*)(const TIOParamsVals&);
using Setter = void (*)(TIOParamsVals&, std::string_view);

// One table row. Getter and setter are plain function pointers, which lets members of different
// types share one constant table.
struct Prop {
    const char* key;
    Getter get;
    Setter set;  // null: read only
};

using P = TIOParamsVals;

// M is a pointer to a member passed as a template argument, so each member gets a function of its
// own with the signature the table needs. The cast sends integers and byte enumerations the same
// way: ioTIFF_LZW reads as "5".
template <auto M>
std::string getInt(const P& p) {
    return std::to_string(int64_t(p.*M));
}
template <auto M, int32_t Fallback = 0>
void setInt(P& p, std::string_view s) {
    // A failed parse overwrites the old value with the fallback: for WIDTH, unreadable text stores
    // 1 whatever was there before.
    p.*M = textToInt(s, Fallback);
}
// Enumerations stored in a byte keep the low 8 bits of the number.
template <auto M>
void setByte(P& p, std::string_view s) {
    using E = std::remove_reference_t<decltype(p.*M)>;
    // The number is not checked against the enumeration's names: 300 keeps 44 (300 - 256), and
    // unreadable text gives 0.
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

#define KINT(key, m) \
    { key, &getInt<&P::m>, &setInt<&P::m> }
// For members where 0 would be a poor result of unreadable text; fb is stored instead.
#define KINTF(key, m, fb) \
    { key, &getInt<&P::m>, &setInt<&P::m, fb> }
// The null setter makes SetProperty ignore a write to this key without any report.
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
// For keys whose write must update more than one member or needs its own conversion. The lambda
// captures nothing, as it has to convert to a Setter pointer, so the body can use only p and s.
#define KSET(key, get, body)                             \
    {                                                    \
        key, get, [](P& p, std::string_view s) { body; } \
    }

// The keys before the EXIF and GPS fields.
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
};

// After the EXIF and GPS fields (imaging/exif_fields.h).
const Prop kPropsAfterExif[] = {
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
    KINT("RAW_COLORSPACE", RAW_ColorSpace),
    KINT("RAW_OUTPUTBITS", RAW_OutputBits),
    KDBL("RAW_EXPOSURE", RAW_Exposure),
    KBOOL("RAW_AUTOBRIGHT", RAW_AutoBright),
    KINT("RAW_HIGHLIGHTS", RAW_Highlights),
    KINT("RAW_DEMOSAIC", RAW_Demosaic),
    KBOOL("RAW_PREVIEWFALLBACK", RAW_PreviewFallback),
    KBOOL("RAW_FROMPREVIEW", RAW_FromPreview),
    KTXT("RAW_DECODERNOTE", RAW_DecoderNote),
};

#undef KINT
#undef KINTF
#undef KINT_RO
#undef KBYTE
#undef KBOOL
#undef KDBL
#undef KTXT
#undef KSET

// The comparison is exact, so the key must already be in upper case. The returned row lives in a
// constant table and stays valid for the whole run; null means the key may still be an EXIF field
// or a palette entry.
const Prop* findProp(const std::string& key) {
    for (const Prop& p : kProps)
        if (key == p.key) return &p;
    for (const Prop& p : kPropsAfterExif)
        if (key == p.key) return &p;
    return nullptr;
}

// Control characters (below 32, and 127) never belong in a key or a value.
std::string stripControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the test against
        // 32; the cast keeps the bytes of UTF-8 text. Tabs and line breaks are dropped along with
        // the other controls.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u != 127) out.push_back(c);
    }
    return out;
}

constexpr std::string_view kColorMapItem = "COLORMAPITEM";

// "COLORMAPITEM12" -> 12; -1 when the key is not a palette entry.
int colorMapIndex(const std::string& key) {
    // A key shorter than the prefix is simply unequal here, so the substr below never starts
    // beyond the end.
    if (key.compare(0, kColorMapItem.size(), kColorMapItem) != 0) return -1;
    const std::string_view digits = std::string_view(key).substr(kColorMapItem.size());
    if (digits.empty()) return -1;
    int v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The number must use up all the remaining text and fit an int: "COLORMAPITEM12X" stops before
    // the X and is refused, and "COLORMAPITEM-1" parses but fails the sign test.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || v < 0) return -1;
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TIOParamsVals::TIOParamsVals(const TIEBitmap* ownerImage) : m_ownerImage(ownerImage) {
    // Reads the owner's image through m_ownerImage, which the initialiser has set by now; a
    // non-null image must therefore already be constructed.
    SetDefaultParams();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaultParams() {
    FileName.clear();
    FileType = 0;
    Width = Height = 0;
    DpiX = DpiY = 0;
    // Only a record with an owner image starts with a size and 300 dpi; one of its own starts with
    // zeros for all four.
    if (m_ownerImage) {
        Width = m_ownerImage->Width();
        Height = m_ownerImage->Height();
        SetDpiX(300);
        SetDpiY(300);
    }
    BitsPerSample = 8;
    SamplesPerPixel = 3;
    ImageIndex = ImageCount = 0;
    GetThumbnail = false;
    // The box has no text key, so only code that sets the members directly can change it.
    ThumbnailBoxWidth = ThumbnailBoxHeight = 0;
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
    RAW_ColorSpace = RAW_Demosaic = -1;
    RAW_OutputBits = 8;
    RAW_Exposure = 0.0;
    RAW_AutoBright = true;
    RAW_Highlights = 0;
    RAW_PreviewFallback = true;
    RAW_FromPreview = false;
    RAW_DecoderNote.clear();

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

// Clears what a load found out about an image and leaves the settings alone: size, DpiX and DpiY,
// palette, compression, quality and the RAW decode options keep their values.
void TIOParamsVals::ResetInfo() {
    RAW_FromPreview = false;
    RAW_DecoderNote.clear();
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
    // Going through the field table means that a field added there is reset here with no change to
    // this method.
    for (const TIEExifField& f : IEExifFields()) IEExifFieldReset(*this, f);
    // Writers emit only marked fields, so clearing all marks after the loop keeps the reset values
    // from being written as if they had been found.
    EXIF_Present.reset();
    EXIF_Carried.Clear();
    // The raw Exif segment goes too, or it would outlive the members read from it. IndexOfExif
    // gives -1 when there is none, so DeleteMarker has to accept -1.
    JPEG_Markers.DeleteMarker(JPEG_Markers.IndexOfExif());
}

void TIOParamsVals::Assign(const TIOParamsVals& o) {
    if (this == &o) return;
    // The member-wise copy also overwrites the image pointer. Putting this record's own back keeps
    // a later SetDefaultParams from taking its size from the other record's owner.
    const TIEBitmap* ownerImage = m_ownerImage;
    *this = o;  // member-wise; the owned objects copy deeply
    m_ownerImage = ownerImage;
}

// ---------------------------------------------------------------------------
// Setters with side effects

void TIOParamsVals::SetDpiX(int n) {
    // Keeps the integer and the EXIF resolution equal. EXIF_Present is not touched, so this call
    // alone does not mark the EXIF field for writing.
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
    // NaN and both infinities give 0. Otherwise the fraction is cut, so 72.9 gives 72 and -72.9
    // gives -72.
    if (!std::isfinite(x)) return 0;
    // Converting a double outside the int range is undefined behaviour, so both limits are tested
    // before the cast.
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return int(std::trunc(x));
}

void TIOParamsVals::SetEXIF_XResolution(double x) {
    SetDpiX(truncDpi(x));
    // Must follow SetDpiX, which stores the truncated number in this member as well. For 72.5,
    // DpiX becomes 72 and EXIF_XResolution is 72.0 for a moment, then 72.5 again.
    EXIF_XResolution = x;
}

void TIOParamsVals::SetEXIF_YResolution(double x) {
    SetDpiY(truncDpi(x));
    // Stored last for the same reason as in SetEXIF_XResolution.
    EXIF_YResolution = x;
}

// Both orientation setters write the same pair, so it does not matter which one a caller uses. The
// number is stored without a range check.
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
    // The key TIFF_IMAGECOUNT is read only, yet its member still changes when IMAGECOUNT is
    // written, through this method.
    ImageCount = TIFF_ImageCount = n;
}

// The general switch drives both format switches, but not the other way round in full: the JPEG
// setter also changes the general one, and the RAW setter changes only its own. After
// SetGetThumbnail(true) and SetJPEG_GetExifThumbnail(false), only RAW_GetExifThumbnail is still
// true.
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
    // The bounds in these accessors repeat the array lengths declared in the class, so a change of
    // length has to be made in both places.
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
    // Cleaning the key first makes "width" and "WIDTH" the same, as the tables hold upper-case
    // names only.
    const std::string k = IEUpperAscii(stripControls(key));
    if (const Prop* p = findProp(k)) return p->get(*this);
    if (const TIEExifField* f = IEExifFieldByKey(k)) return IEExifFieldText(*this, *f);
    const int idx = colorMapIndex(k);
    if (idx >= 0 && size_t(idx) < ColorMap.size()) {
        const TRGB& c = ColorMap[size_t(idx)];
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }
    // Reached for an unknown key and for a palette index at or beyond the number of colours. A
    // caller can tell a failed read only by this text.
    return "INVALID PROPERTY";
}

void TIOParamsVals::SetProperty(std::string_view key, std::string_view value) {
    const std::string k = IEUpperAscii(stripControls(key));
    const std::string v = stripControls(value);
    if (const Prop* p = findProp(k)) {
        // A known read-only key ends here, so the write is dropped and the later lookups are not
        // tried.
        if (p->set) p->set(*this, v);
        return;
    }
    if (const TIEExifField* f = IEExifFieldByKey(k)) return IEExifFieldSetText(*this, *f, v);
    const int idx = colorMapIndex(k);
    // A write can change an existing colour but never adds one; COLORMAPCOUNT is read only too, so
    // the palette's size cannot be changed by key.
    if (idx < 0 || size_t(idx) >= ColorMap.size()) return;
    // "r,g,b": three decimal numbers, red first; a malformed part reads 0 and
    // each value keeps its low 8 bits, as the other byte members do.
    int parts[3] = {0, 0, 0};
    // For "10,300,7" the passes read 10, 300 and 7. With no comma left, the rest is taken whole
    // and the next pass gets empty text; anything after a third comma is ignored.
    std::string_view rest = v;
    for (int& part : parts) {
        const size_t comma = rest.find(',');
        part = textToInt(rest.substr(0, comma), 0);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // TRGB is filled blue first, hence the reversed indices. "10,300,7" stores red 10, green 44
    // (300 - 256) and blue 7, which GetProperty gives back as "10,44,7".
    ColorMap[size_t(idx)] = TRGB{uint8_t(parts[2]), uint8_t(parts[1]), uint8_t(parts[0])};
}

// The list depends on the record: a palette of two colours adds COLORMAPITEM0 and COLORMAPITEM1
// right after COLORMAPCOUNT, and an empty one adds nothing.
std::vector<std::string> TIOParamsVals::PropertyKeys() const {
    std::vector<std::string> keys;
    for (const Prop& p : kProps) {
        keys.emplace_back(p.key);
        if (std::strcmp(p.key, "COLORMAPCOUNT") == 0)
            for (size_t i = 0; i < ColorMap.size(); ++i)
                keys.push_back(std::string(kColorMapItem) + std::to_string(i));
    }
    // A field may have no key; it is then left out of the list. The EXIF fields sit between the
    // two tables, which is why the table is split in two.
    for (const TIEExifField& f : IEExifFields())
        if (f.key) keys.emplace_back(f.key);
    for (const Prop& p : kPropsAfterExif) keys.emplace_back(p.key);
    return keys;
}
