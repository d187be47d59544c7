#include "rawinput/exif_reader.h"

#include "imaging/ie_stream.h"
#include "writers/io_params.h"

// The metadata reader proper comes with the EXIF directory parser; until then a
// RAW load keeps the record as the load's reset left it.
void IEReadRawMetadata(TIEStream&, TIOParamsVals&) {}
