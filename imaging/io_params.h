#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/exif_fields.h"
#include "imaging/ie_bitmap.h"
#include "imaging/io_metadata.h"

// An owned, optional bitmap that copies deeply with its record.
class TIEOwnedBitmap {
public:
    TIEOwnedBitmap() = default;
    TIEOwnedBitmap(const TIEOwnedBitmap& o)
        : m_p(o.m_p ? std::make_unique<TIEBitmap>(*o.m_p) : nullptr) {}
    TIEOwnedBitmap& operator=(const TIEOwnedBitmap& o) {
        if (this != &o) m_p = o.m_p ? std::make_unique<TIEBitmap>(*o.m_p) : nullptr;
        return *this;
    }
    TIEOwnedBitmap(TIEOwnedBitmap&&) noexcept = default;
    TIEOwnedBitmap& operator=(TIEOwnedBitmap&&) noexcept = default;

    explicit operator bool() const { return m_p != nullptr; }
    TIEBitmap* get() const { return m_p.get(); }
    TIEBitmap* operator->() const { return m_p.get(); }
    TIEBitmap& operator*() const { return *m_p; }
    void reset(TIEBitmap* p = nullptr) { m_p.reset(p); }
    // The bitmap, created empty when absent.
    TIEBitmap& Create() {
        if (!m_p) m_p = std::make_unique<TIEBitmap>();
        return *m_p;
    }

private:
    std::unique_ptr<TIEBitmap> m_p;
};
class TIEStream;

enum TIOJPEGColorspace : uint8_t {
    ioJPEG_RGB = 0,
    ioJPEG_GRAYLEV = 1,
    ioJPEG_YCbCr = 2,
    ioJPEG_CMYK = 3,
    ioJPEG_YCbCrK = 4,
};

enum TIOJPEGDctMethod : uint8_t { ioJPEG_ISLOW = 0, ioJPEG_IFAST = 1, ioJPEG_FLOAT = 2 };

enum TIOJPEGScale : uint8_t {
    ioJPEG_AUTOCALC = 0,
    ioJPEG_FULLSIZE = 1,
    ioJPEG_HALF = 2,
    ioJPEG_QUARTER = 3,
    ioJPEG_EIGHTH = 4,
};

enum TIOTIFFCompression : uint8_t {
    ioTIFF_UNCOMPRESSED = 0,
    ioTIFF_CCITT1D = 1,
    ioTIFF_G3FAX1D = 2,
    ioTIFF_G3FAX2D = 3,
    ioTIFF_G4FAX = 4,
    ioTIFF_LZW = 5,
    ioTIFF_OLDJPEG = 6,
    ioTIFF_JPEG = 7,
    ioTIFF_PACKBITS = 8,
    ioTIFF_ZIP = 9,
    ioTIFF_DEFLATE = 10,
    ioTIFF_UNKNOWN = 11,
};

enum TIOTIFFPhotometInterpret : uint8_t {
    ioTIFF_WHITEISZERO = 0,
    ioTIFF_BLACKISZERO = 1,
    ioTIFF_RGB = 2,
    ioTIFF_RGBPALETTE = 3,
    ioTIFF_TRANSPMASK = 4,
    ioTIFF_CMYK = 5,
    ioTIFF_YCBCR = 6,
    ioTIFF_CIELAB = 7,
};

enum TIOByteOrder : uint8_t { ioBigEndian = 0, ioLittleEndian = 1 };

// The LZW strip compressor: called with the bytes of each row of a strip and once
// with no bytes at the end of the strip to flush; writes codes to the stream.
// `state` is the compressor's own, created on the first call of a strip and
// released by the flush call.
using TTIFFLZWCompFunc = void (*)(const uint8_t* data, int size, TIEStream& out, void** state,
                                  bool* aborting);
void DefTIFF_LZWCOMPFUNC(const uint8_t* data, int size, TIEStream& out, void** state,
                         bool* aborting);

// Per-image input/output parameters: what a reader found in a file (size, sample
// layout, metadata) and what a writer should produce. Members carry the names and
// defaults the rest of the program relies on; each keyed member is also reachable
// by text through GetProperty and SetProperty.
class TIOParamsVals {
public:
    // `ownerImage`: the image of the IO object that owns the record, whose size
    // the defaults take; null for a record of its own.
    explicit TIOParamsVals(const TIEBitmap* ownerImage = nullptr);
    ~TIOParamsVals();
    TIOParamsVals(const TIOParamsVals&) = delete;
    // Copies every member, the owned objects deeply; the owner's image stays.
    void Assign(const TIOParamsVals& other);

    void SetDefaultParams();
    void ResetInfo();
    void ResetEXIF();

    const TIEBitmap* OwnerImage() const { return m_ownerImage; }

    // By-name access.
    std::string GetProperty(std::string_view key) const;
    void SetProperty(std::string_view key, std::string_view value);
    // Every key in table order, as `kelvara info --keys` lists them (the palette
    // entries follow COLORMAPCOUNT, one per colour).
    std::vector<std::string> PropertyKeys() const;

    // Setters with side effects.
    void SetDpiX(int n);
    void SetDpiY(int n);
    void SetDpi(int n);
    void SetEXIF_XResolution(double x);
    void SetEXIF_YResolution(double x);
    void SetTIFF_Orientation(int n);
    void SetEXIF_Orientation(int n);
    void SetImageIndex(int n);
    void SetImageCount(int n);
    void SetGetThumbnail(bool b);
    void SetJPEG_GetExifThumbnail(bool b);
    void SetRAW_GetExifThumbnail(bool b);

    // Indexed accessors; an index out of range reads 0 and writes nothing.
    int GetEXIF_ISOSpeedRatings(int i) const;
    void SetEXIF_ISOSpeedRatings(int i, int v);
    double GetEXIF_WhitePoint(int i) const;
    void SetEXIF_WhitePoint(int i, double v);
    double GetEXIF_PrimaryChromaticities(int i) const;
    void SetEXIF_PrimaryChromaticities(int i, double v);
    double GetEXIF_YCbCrCoefficients(int i) const;
    void SetEXIF_YCbCrCoefficients(int i, double v);
    double GetEXIF_ReferenceBlackWhite(int i) const;
    void SetEXIF_ReferenceBlackWhite(int i, double v);

    // General.
    std::string FileName;
    int32_t FileType = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerSample = 8;
    int32_t SamplesPerPixel = 3;
    int32_t DpiX = 0;
    int32_t DpiY = 0;
    int32_t ImageIndex = 0;
    int32_t ImageCount = 0;
    bool GetThumbnail = false;
    // With GetThumbnail: the box, in device pixels, the thumbnail is shown in.
    // An embedded preview is then decoded at the smallest DCT scale that still
    // fills the box, and a RAW file whose metadata holds a preview is not opened
    // by its decoder at all: its Width and Height are those its metadata states.
    // 0 x 0: the readers' own thumbnail size, and a RAW file's exact size.
    int32_t ThumbnailBoxWidth = 0, ThumbnailBoxHeight = 0;
    bool IsNativePixelFormat = false;
    std::vector<TRGB> ColorMap;  // empty: no palette

    // JPEG.
    TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
    int32_t JPEG_Quality = 80;
    TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
    bool JPEG_OptimalHuffman = false;
    int32_t JPEG_Smooth = 0;
    bool JPEG_Progressive = false;
    TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
    bool JPEG_GetExifThumbnail = false;
    TIEMarkerList JPEG_Markers;
    // Size of the last JPEG read before any scaling (reading results).
    int32_t JPEG_OriginalWidth = 0;
    int32_t JPEG_OriginalHeight = 0;

    // TIFF.
    TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
    int32_t TIFF_ImageIndex = 0;
    int32_t TIFF_SubIndex = -1;
    TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
    int32_t TIFF_PlanarConf = 1;
    int32_t TIFF_XPos = 0;
    int32_t TIFF_YPos = 0;
    std::string TIFF_DocumentName;
    std::string TIFF_ImageDescription;
    std::string TIFF_PageName;
    int32_t TIFF_PageNumber = -1;
    int32_t TIFF_PageCount = -1;
    int32_t TIFF_Orientation = 1;
    bool TIFF_EnableAdjustOrientation = false;
    int32_t TIFF_JPEGQuality = 80;
    TIOJPEGColorspace TIFF_JPEGColorSpace = ioJPEG_YCbCr;
    int32_t TIFF_ZIPCompression = 1;
    int32_t TIFF_FillOrder = 1;
    TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
    int32_t TIFF_ImageCount = 0;
    TTIFFLZWCompFunc TIFF_LZWCompFunc = DefTIFF_LZWCOMPFUNC;

    // EXIF.
    bool EXIF_HasEXIFData = false;
    // Per field of the EXIF field table (imaging/exif_fields.h): a reader found
    // it, or the program or the user set it. Only marked fields are written.
    std::bitset<kExifFieldCapacity> EXIF_Present;
    // Standard tags the record has no member for, carried from the source.
    TIECarriedTags EXIF_Carried;
    TIEOwnedBitmap EXIF_Bitmap;  // absent when null
    std::string EXIF_ImageDescription, EXIF_Make, EXIF_Model, EXIF_Software, EXIF_Artist,
        EXIF_DateTime, EXIF_Copyright;
    int32_t EXIF_Orientation = 0;
    double EXIF_XResolution = 0.0, EXIF_YResolution = 0.0;
    int32_t EXIF_ResolutionUnit = 0;
    double EXIF_WhitePoint[2] = {};
    double EXIF_PrimaryChromaticities[6] = {};
    double EXIF_YCbCrCoefficients[3] = {};
    int32_t EXIF_YCbCrPositioning = 0;
    double EXIF_ReferenceBlackWhite[6] = {};
    double EXIF_ExposureTime = 0.0, EXIF_FNumber = 0.0;
    int32_t EXIF_ExposureProgram = 0;
    int32_t EXIF_ISOSpeedRatings[2] = {};
    std::string EXIF_ExifVersion, EXIF_DateTimeOriginal, EXIF_DateTimeDigitized;
    double EXIF_CompressedBitsPerPixel = 0.0, EXIF_ShutterSpeedValue = 0.0,
           EXIF_ApertureValue = 0.0, EXIF_BrightnessValue = 0.0, EXIF_ExposureBiasValue = 0.0,
           EXIF_MaxApertureValue = 0.0, EXIF_SubjectDistance = 0.0;
    int32_t EXIF_MeteringMode = 0, EXIF_LightSource = 0, EXIF_Flash = 0;
    double EXIF_FocalLength = 0.0;
    std::string EXIF_SubsecTime, EXIF_SubsecTimeOriginal, EXIF_SubsecTimeDigitized,
        EXIF_FlashPixVersion;
    int32_t EXIF_ColorSpace = 0, EXIF_ExifImageWidth = 0, EXIF_ExifImageHeight = 0;
    std::string EXIF_RelatedSoundFile;
    double EXIF_FocalPlaneXResolution = 0.0, EXIF_FocalPlaneYResolution = 0.0;
    int32_t EXIF_FocalPlaneResolutionUnit = 0;
    double EXIF_ExposureIndex = 0.0;
    int32_t EXIF_SensingMethod = 0, EXIF_FileSource = 0, EXIF_SceneType = 0;
    std::string EXIF_UserComment, EXIF_UserCommentCode;
    TIETagStore EXIF_MakerNote;
    std::u16string EXIF_XPTitle, EXIF_XPComment, EXIF_XPAuthor, EXIF_XPKeywords, EXIF_XPSubject;
    int32_t EXIF_ExposureMode = -1, EXIF_WhiteBalance = -1;
    double EXIF_DigitalZoomRatio = -1.0;
    int32_t EXIF_FocalLengthIn35mmFilm = -1, EXIF_SceneCaptureType = -1, EXIF_GainControl = -1,
            EXIF_Contrast = -1, EXIF_Saturation = -1, EXIF_Sharpness = -1,
            EXIF_SubjectDistanceRange = -1;
    std::string EXIF_ImageUniqueID;

    // GPS.
    std::string EXIF_GPSVersionID, EXIF_GPSLatitudeRef, EXIF_GPSLongitudeRef, EXIF_GPSAltitudeRef,
        EXIF_GPSSatellites, EXIF_GPSStatus, EXIF_GPSMeasureMode, EXIF_GPSSpeedRef, EXIF_GPSTrackRef,
        EXIF_GPSImgDirectionRef, EXIF_GPSMapDatum, EXIF_GPSDestLatitudeRef,
        EXIF_GPSDestLongitudeRef, EXIF_GPSDestBearingRef, EXIF_GPSDestDistanceRef,
        EXIF_GPSDateStamp;
    double EXIF_GPSLatitudeDegrees = 0.0, EXIF_GPSLatitudeMinutes = 0.0,
           EXIF_GPSLatitudeSeconds = 0.0, EXIF_GPSLongitudeDegrees = 0.0,
           EXIF_GPSLongitudeMinutes = 0.0, EXIF_GPSLongitudeSeconds = 0.0, EXIF_GPSAltitude = 0.0,
           EXIF_GPSTimeStampHour = 0.0, EXIF_GPSTimeStampMinute = 0.0,
           EXIF_GPSTimeStampSecond = 0.0, EXIF_GPSDOP = 0.0, EXIF_GPSSpeed = 0.0,
           EXIF_GPSTrack = 0.0, EXIF_GPSImgDirection = 0.0, EXIF_GPSDestLatitudeDegrees = 0.0,
           EXIF_GPSDestLatitudeMinutes = 0.0, EXIF_GPSDestLatitudeSeconds = 0.0,
           EXIF_GPSDestLongitudeDegrees = 0.0, EXIF_GPSDestLongitudeMinutes = 0.0,
           EXIF_GPSDestLongitudeSeconds = 0.0, EXIF_GPSDestBearing = 0.0,
           EXIF_GPSDestDistance = 0.0;

    // Other metadata carried with the image.
    TIEIPTCInfoList IPTC_Info;
    std::string XMP_Info;
    std::vector<uint8_t> InputICC;      // ICC profile bytes; empty when absent
    std::vector<uint8_t> ImagingAnnot;  // imaging annotations; empty when absent
    std::vector<std::string> GIF_Comments;
    std::vector<std::string> PNG_TextKeys;
    std::vector<std::string> PNG_TextValues;

    // Decode settings offered to the RAW decoder.
    bool RAW_HalfSize = false;
    double RAW_Gamma = 0.6;
    double RAW_Bright = 1.0;
    double RAW_RedScale = 1.0, RAW_BlueScale = 1.0;
    bool RAW_QuickInterpolate = true;
    bool RAW_UseAutoWB = false, RAW_UseCameraWB = false, RAW_FourColorRGB = false,
         RAW_AutoAdjustColors = false;
    std::string RAW_Camera;
    bool RAW_GetExifThumbnail = false;
    // Development beyond the classic rendering above.
    int32_t RAW_ColorSpace = -1;  // -1: sRGB primaries, the RAW_Gamma curve, no profile;
                                  // else a TIEColorSpace, its curve and its ICC profile
    int32_t RAW_OutputBits = 8;   // 8 or 16 bits per sample
    double RAW_Exposure = 0.0;    // in EV, applied in linear light before the curve
    bool RAW_AutoBright = true;   // white raised to the image's brightest one percent
    int32_t RAW_Highlights = 0;   // 0 clipped, 1 unclipped, 2 blended, 3 rebuilt
    int32_t RAW_Demosaic = -1;    // 0 bilinear, 1 AHD, 2 DHT, 3 AAHD; -1: RAW_QuickInterpolate
    // A camera's file that the decoder cannot develop although it is whole (a
    // camera or a compression newer than the decoder) is read from the largest
    // full-size JPEG preview the camera stored in it; off, such a file fails.
    bool RAW_PreviewFallback = true;
    // What a load found (reset with the image's information): the image is that
    // preview, and why: "Canon EOS R6 is newer than this program's RAW decoder;
    // the picture comes from the camera's embedded preview, 5472 × 3648".
    bool RAW_FromPreview = false;
    std::string RAW_DecoderNote;

private:
    TIOParamsVals& operator=(const TIOParamsVals&) = default;  // for Assign
    const TIEBitmap* m_ownerImage = nullptr;
};
