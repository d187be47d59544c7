/*
 * Turns the conversion options into the RAW fields of the decoding record and checks the 16-bit
 * choice against the output format. Each option left at Default is first resolved, mostly
 * according to accurate or classic development, and then translated to the record's own numbering.
 * The two text functions only read the options and return an empty string when there is nothing to
 * say.
 */
#include "convert/raw_development.h"

#include "imaging/color_spaces.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"

void ApplyRawDevelopment(TIOParamsVals& p, const TConversionOptions& o, TConversionFormat format) {
    const bool accurate = o.rawDevelop == TRawDevelop::Accurate;
    TIOParamsVals defaults;
    p.RAW_Gamma = defaults.RAW_Gamma;
    p.RAW_Bright = defaults.RAW_Bright;
    p.RAW_AutoAdjustColors = false;

    TRawWhiteBalance wb = o.rawWhiteBalance;
    if (wb == TRawWhiteBalance::Default)
        wb = accurate ? TRawWhiteBalance::Camera : TRawWhiteBalance::Daylight;
    // Daylight sets neither flag, so both being false is a choice of its own.
    p.RAW_UseCameraWB = wb == TRawWhiteBalance::Camera;
    p.RAW_UseAutoWB = wb == TRawWhiteBalance::Auto;

    TRawDemosaic demosaic = o.rawDemosaic;
    if (demosaic == TRawDemosaic::Default)
        demosaic = accurate ? TRawDemosaic::Ahd : TRawDemosaic::Fast;
    p.RAW_QuickInterpolate = demosaic == TRawDemosaic::Fast;
    p.RAW_Demosaic = int(demosaic) - 1;  // the record counts from bilinear = 0

    // Dividing by 10.0 keeps the fraction: 15 tenths gives 1.5.
    p.RAW_Exposure = o.rawExposureTenths / 10.0;
    p.RAW_Highlights = o.rawHighlights == TRawHighlights::Default ? 0 : int(o.rawHighlights) - 1;
    p.RAW_AutoBright = !accurate;

    TRawColorSpace space = o.rawColorSpace;
    if (space == TRawColorSpace::Default)
        space = accurate ? TRawColorSpace::Srgb : TRawColorSpace::Default;
    // Classic development can still hold Default here, which the record takes as -1.
    p.RAW_ColorSpace = space == TRawColorSpace::Default ? -1 : int(space) - 1;

    // The format parameter decides, not o.format, so 16 bits needs both the depth option and a
    // TIFF output for this call.
    p.RAW_OutputBits = o.depth16 && format == TConversionFormat::Tiff ? 16 : 8;
    p.RAW_PreviewFallback = o.previewFallback;
}

std::string ConversionOptionsProblem(const TConversionOptions& o) {
    if (!o.depth16 || o.format != TConversionFormat::Tiff) return {};
    switch (TIOTIFFCompression(o.tiffCompression)) {
        case ioTIFF_CCITT1D:
        case ioTIFF_G3FAX1D:
        case ioTIFF_G3FAX2D:
        case ioTIFF_G4FAX:
            return IETr(
                "16비트 TIFF 파일에는 흑백만 저장하는 CCITT(팩스) 압축을 쓸 수 없습니다: 다른 "
                "압축이나 8비트를 고르세요");
        case ioTIFF_OLDJPEG:
        case ioTIFF_JPEG:
            return IETr(
                "16비트 TIFF 파일에는 8비트만 저장하는 JPEG 압축을 쓸 수 없습니다: 다른 압축이나 "
                "8비트를 고르세요");
        default:
            return {};
    }
}

std::string ConversionDepthNote(const TConversionOptions& o) {
    if (!o.depth16 || o.format != TConversionFormat::Jpeg) return {};
    return IETr("JPEG 파일은 샘플당 8비트입니다: 16비트 깊이는 TIFF 파일에만 적용됩니다");
}
