#include "convert/raw_development.h"

#include "imaging/color_spaces.h"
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
    p.RAW_UseCameraWB = wb == TRawWhiteBalance::Camera;
    p.RAW_UseAutoWB = wb == TRawWhiteBalance::Auto;

    TRawDemosaic demosaic = o.rawDemosaic;
    if (demosaic == TRawDemosaic::Default)
        demosaic = accurate ? TRawDemosaic::Ahd : TRawDemosaic::Fast;
    p.RAW_QuickInterpolate = demosaic == TRawDemosaic::Fast;
    p.RAW_Demosaic = int(demosaic) - 1;  // the record counts from bilinear = 0

    p.RAW_Exposure = o.rawExposureTenths / 10.0;
    p.RAW_Highlights = o.rawHighlights == TRawHighlights::Default ? 0 : int(o.rawHighlights) - 1;
    p.RAW_AutoBright = !accurate;

    TRawColorSpace space = o.rawColorSpace;
    if (space == TRawColorSpace::Default)
        space = accurate ? TRawColorSpace::Srgb : TRawColorSpace::Default;
    p.RAW_ColorSpace = space == TRawColorSpace::Default ? -1 : int(space) - 1;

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
            return "16-bit TIFF files cannot use a CCITT (fax) compression, which stores black "
                   "and white only: choose another compression or 8 bits";
        case ioTIFF_OLDJPEG:
        case ioTIFF_JPEG:
            return "16-bit TIFF files cannot use JPEG compression, which stores 8 bits: choose "
                   "another compression or 8 bits";
        default:
            return {};
    }
}

std::string ConversionDepthNote(const TConversionOptions& o) {
    if (!o.depth16 || o.format != TConversionFormat::Jpeg) return {};
    return "JPEG files hold 8 bits per sample: 16-bit depth applies to TIFF output only";
}
