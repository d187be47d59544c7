#pragma once

// Registers the formats the library reads itself (TIFF, JPEG, PNG, HEIF, AVIF and the
// built-in camera RAW entry). Runs once per process; later calls do nothing, so
// a format removed at start-up stays removed.
void IERegisterBuiltinFormats();

// Extensions of the built-in camera RAW entry (format 20).
extern const char* const kIEBuiltinRawExtensions;
