#pragma once

class TIEStream;
class TIOParamsVals;

// Fills the record's EXIF members and EXIF_Bitmap from the metadata inside a
// camera RAW file: its TIFF structure, or a Canon CIFF heap when it has none.
// Raises nothing; a damaged structure leaves values absent. The stream position
// is restored.
void IEReadRawMetadata(TIEStream& stream, TIOParamsVals& params);
