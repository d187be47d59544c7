#pragma once

// The words of TIFF and EXIF that the readers and the writers share: the field
// types and their sizes, every tag of the image, the structure and the metadata
// directories, the values of a few of them, and loads and stores of numbers in
// either byte order.

#include <cstdint>

namespace ietiff {

// Field types of TIFF 6.0.
enum : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,  // two LONGs: numerator, denominator
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
    // A LONG that is a directory's offset (TIFF Technical Note 1); TypeSize
    // knows it not, and readers take it as a LONG.
    kIfd = 13,
};

// Bytes of one value of a type; 0 for a type above 12, which has no size.
constexpr int TypeSize(uint16_t type) {
    constexpr int kSizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type <= 12 ? kSizes[type] : 0;
}

// Tags, each named once: of the image and of the structure, of the metadata in
// IFD0 and in the EXIF, GPS and interoperability directories. How each metadata
// field is read and written is stated in the EXIF field table
// (imaging/exif_fields.h).
namespace tag {
// The image and the structure (TIFF 6.0, TIFF/EP, DNG).
constexpr uint16_t kNewSubfileType = 254;
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kFillOrder = 266;
constexpr uint16_t kDocumentName = 269;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPlanarConfig = 284;
constexpr uint16_t kPageName = 285;
constexpr uint16_t kXPosition = 286;
constexpr uint16_t kYPosition = 287;
constexpr uint16_t kT4Options = 292;
constexpr uint16_t kT6Options = 293;
constexpr uint16_t kPageNumber = 297;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kColorMap = 320;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kCleanFaxData = 327;
constexpr uint16_t kSubIFDs = 330;
constexpr uint16_t kInkSet = 332;
constexpr uint16_t kExtraSamples = 338;
constexpr uint16_t kJpegTables = 347;
constexpr uint16_t kJpegProc = 512;
constexpr uint16_t kJpegInterchangeFormat = 513;
constexpr uint16_t kJpegInterchangeFormatLength = 514;
constexpr uint16_t kYCbCrSubSampling = 530;
constexpr uint16_t kXmp = 700;
constexpr uint16_t kImagingAnnotations = 32932;
constexpr uint16_t kIptc = 33723;
constexpr uint16_t kExifIfd = 34665;
constexpr uint16_t kIccProfile = 34675;
constexpr uint16_t kGpsIfd = 34853;
constexpr uint16_t kDngVersion = 50706;
constexpr uint16_t kDefaultCropSize = 50720;
// Panasonic keeps a whole JPEG file as the value of this tag of IFD0.
constexpr uint16_t kJpgFromRaw = 46;

// IFD0's description of the photograph.
constexpr uint16_t kImageDescription = 270;
constexpr uint16_t kMake = 271;
constexpr uint16_t kModel = 272;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kSoftware = 305;
constexpr uint16_t kArtist = 315;
constexpr uint16_t kWhitePoint = 318;
constexpr uint16_t kPrimaryChromaticities = 319;
constexpr uint16_t kYCbCrCoefficients = 529;
constexpr uint16_t kYCbCrPositioning = 531;
constexpr uint16_t kReferenceBlackWhite = 532;
constexpr uint16_t kCopyright = 33432;
// Windows' texts, UCS-2.
constexpr uint16_t kXpTitle = 40091;
constexpr uint16_t kXpComment = 40092;
constexpr uint16_t kXpAuthor = 40093;
constexpr uint16_t kXpKeywords = 40094;
constexpr uint16_t kXpSubject = 40095;
// The photograph's rating, carried as it is.
constexpr uint16_t kRating = 18246;
constexpr uint16_t kRatingPercent = 18249;

// Dates, whose count EXIF fixes.
constexpr uint16_t kDateTimeTag = 306;
constexpr uint16_t kDateTimeOriginal = 36867;
constexpr uint16_t kDateTimeDigitized = 36868;
constexpr uint16_t kGpsDateStamp = 29;

// The EXIF sub-directory.
constexpr uint16_t kExposureTime = 33434;
constexpr uint16_t kFNumber = 33437;
constexpr uint16_t kExposureProgram = 34850;
constexpr uint16_t kIsoSpeedRatings = 34855;
constexpr uint16_t kExifVersion = 36864;
constexpr uint16_t kComponentsConfiguration = 37121;
constexpr uint16_t kCompressedBitsPerPixel = 37122;
constexpr uint16_t kShutterSpeedValue = 37377;
constexpr uint16_t kApertureValue = 37378;
constexpr uint16_t kBrightnessValue = 37379;
constexpr uint16_t kExposureBiasValue = 37380;
constexpr uint16_t kMaxApertureValue = 37381;
constexpr uint16_t kSubjectDistance = 37382;
constexpr uint16_t kMeteringMode = 37383;
constexpr uint16_t kLightSource = 37384;
constexpr uint16_t kFlash = 37385;
constexpr uint16_t kFocalLength = 37386;
constexpr uint16_t kMakerNote = 37500;
constexpr uint16_t kUserComment = 37510;
constexpr uint16_t kSubsecTime = 37520;
constexpr uint16_t kSubsecTimeOriginal = 37521;
constexpr uint16_t kSubsecTimeDigitized = 37522;
constexpr uint16_t kFlashpixVersion = 40960;
constexpr uint16_t kColorSpace = 40961;
constexpr uint16_t kPixelXDimension = 40962;
constexpr uint16_t kPixelYDimension = 40963;
constexpr uint16_t kRelatedSoundFile = 40964;
constexpr uint16_t kInteropIfd = 40965;
constexpr uint16_t kFocalPlaneXResolution = 41486;
constexpr uint16_t kFocalPlaneYResolution = 41487;
constexpr uint16_t kFocalPlaneResolutionUnit = 41488;
constexpr uint16_t kExposureIndex = 41493;
constexpr uint16_t kSensingMethod = 41495;
constexpr uint16_t kFileSource = 41728;
constexpr uint16_t kSceneType = 41729;
constexpr uint16_t kExposureMode = 41986;
constexpr uint16_t kWhiteBalance = 41987;
constexpr uint16_t kDigitalZoomRatio = 41988;
constexpr uint16_t kFocalLengthIn35mmFilm = 41989;
constexpr uint16_t kSceneCaptureType = 41990;
constexpr uint16_t kGainControl = 41991;
constexpr uint16_t kContrast = 41992;
constexpr uint16_t kSaturation = 41993;
constexpr uint16_t kSharpness = 41994;
constexpr uint16_t kSubjectDistanceRange = 41996;
constexpr uint16_t kImageUniqueId = 42016;
// Windows' record of how far it moved the maker note (signed).
constexpr uint16_t kOffsetSchema = 59933;
// EXIF 2.32 tags the record has no member for, carried as they are.
constexpr uint16_t kSpectralSensitivity = 34852;
constexpr uint16_t kOecf = 34856;
constexpr uint16_t kSensitivityType = 34864;
constexpr uint16_t kStandardOutputSensitivity = 34865;
constexpr uint16_t kRecommendedExposureIndex = 34866;
constexpr uint16_t kIsoSpeed = 34867;
constexpr uint16_t kIsoSpeedLatitudeYyy = 34868;
constexpr uint16_t kIsoSpeedLatitudeZzz = 34869;
constexpr uint16_t kOffsetTime = 36880;
constexpr uint16_t kOffsetTimeOriginal = 36881;
constexpr uint16_t kOffsetTimeDigitized = 36882;
constexpr uint16_t kSubjectArea = 37396;
constexpr uint16_t kTemperature = 37888;
constexpr uint16_t kHumidity = 37889;
constexpr uint16_t kPressure = 37890;
constexpr uint16_t kWaterDepth = 37891;
constexpr uint16_t kAcceleration = 37892;
constexpr uint16_t kCameraElevationAngle = 37893;
constexpr uint16_t kFlashEnergy = 41483;
constexpr uint16_t kSpatialFrequencyResponse = 41484;
constexpr uint16_t kSubjectLocation = 41492;
constexpr uint16_t kCfaPattern = 41730;
constexpr uint16_t kCustomRendered = 41985;
constexpr uint16_t kDeviceSettingDescription = 41995;
constexpr uint16_t kCameraOwnerName = 42032;
constexpr uint16_t kBodySerialNumber = 42033;
constexpr uint16_t kLensSpecification = 42034;
constexpr uint16_t kLensMake = 42035;
constexpr uint16_t kLensModel = 42036;
constexpr uint16_t kLensSerialNumber = 42037;
constexpr uint16_t kCompositeImage = 42080;
constexpr uint16_t kSourceImageNumberOfCompositeImage = 42081;
constexpr uint16_t kSourceExposureTimesOfCompositeImage = 42082;
constexpr uint16_t kGamma = 42240;

// The GPS directory.
constexpr uint16_t kGpsVersionId = 0;
constexpr uint16_t kGpsLatitudeRef = 1;
constexpr uint16_t kGpsLatitude = 2;
constexpr uint16_t kGpsLongitudeRef = 3;
constexpr uint16_t kGpsLongitude = 4;
constexpr uint16_t kGpsAltitudeRef = 5;
constexpr uint16_t kGpsAltitude = 6;
constexpr uint16_t kGpsTimeStamp = 7;
constexpr uint16_t kGpsSatellites = 8;
constexpr uint16_t kGpsStatus = 9;
constexpr uint16_t kGpsMeasureMode = 10;
constexpr uint16_t kGpsDop = 11;
constexpr uint16_t kGpsSpeedRef = 12;
constexpr uint16_t kGpsSpeed = 13;
constexpr uint16_t kGpsTrackRef = 14;
constexpr uint16_t kGpsTrack = 15;
constexpr uint16_t kGpsImgDirectionRef = 16;
constexpr uint16_t kGpsImgDirection = 17;
constexpr uint16_t kGpsMapDatum = 18;
constexpr uint16_t kGpsDestLatitudeRef = 19;
constexpr uint16_t kGpsDestLatitude = 20;
constexpr uint16_t kGpsDestLongitudeRef = 21;
constexpr uint16_t kGpsDestLongitude = 22;
constexpr uint16_t kGpsDestBearingRef = 23;
constexpr uint16_t kGpsDestBearing = 24;
constexpr uint16_t kGpsDestDistanceRef = 25;
constexpr uint16_t kGpsDestDistance = 26;
// GPS tags the record has no member for.
constexpr uint16_t kGpsProcessingMethod = 27;
constexpr uint16_t kGpsAreaInformation = 28;
constexpr uint16_t kGpsDifferential = 30;
constexpr uint16_t kGpsHPositioningError = 31;

// Interoperability directory.
constexpr uint16_t kInteropIndex = 1;
constexpr uint16_t kInteropVersion = 2;
}  // namespace tag

// Values of the Compression tag.
namespace compression {
constexpr uint16_t kNone = 1;
constexpr uint16_t kCcittRle = 2;  // modified Huffman run lengths (CCITT 1-D)
constexpr uint16_t kCcittT4 = 3;   // Group 3 fax
constexpr uint16_t kCcittT6 = 4;   // Group 4 fax
constexpr uint16_t kLzw = 5;
constexpr uint16_t kOldJpeg = 6;  // a whole JPEG stream, named by JPEGInterchangeFormat
constexpr uint16_t kJpeg = 7;
constexpr uint16_t kPackBits = 32773;
constexpr uint16_t kDeflate = 32946;
}  // namespace compression

// Values of the PhotometricInterpretation tag.
namespace photometric {
constexpr uint16_t kWhiteIsZero = 0;
constexpr uint16_t kBlackIsZero = 1;
constexpr uint16_t kRgb = 2;
constexpr uint16_t kPalette = 3;
constexpr uint16_t kSeparated = 5;  // CMYK
constexpr uint16_t kYCbCr = 6;
constexpr uint16_t kCieLab = 8;
// Sensor data (TIFF/EP and DNG).
constexpr uint16_t kColorFilterArray = 32803;
constexpr uint16_t kLinearRaw = 34892;
}  // namespace photometric

// Values of EXIF's ColorSpace: sRGB, or another space that a profile describes.
namespace colorspace {
constexpr uint16_t kSrgb = 1;
constexpr uint16_t kUncalibrated = 0xFFFF;
}  // namespace colorspace

// The byte order two bytes name, as a TIFF header (and Canon's CIFF heap)
// starts with it: "II" little-endian, "MM" big-endian; false for anything else.
constexpr bool ByteOrderMark(const uint8_t* p, bool& bigEndian) {
    if (p[0] != p[1] || (p[0] != 'I' && p[0] != 'M')) return false;
    bigEndian = p[0] == 'M';
    return true;
}

// Numbers in either byte order, from and to bytes that the caller has checked
// are there.
constexpr uint16_t LoadLE16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
constexpr uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
constexpr uint16_t LoadBE16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
constexpr uint32_t LoadBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
constexpr uint64_t LoadBE64(const uint8_t* p) {
    return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4);
}
constexpr uint16_t Load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? LoadBE16(p) : LoadLE16(p);
}
constexpr uint32_t Load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? LoadBE32(p) : LoadLE32(p);
}
constexpr void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
constexpr void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace ietiff
