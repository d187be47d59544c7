#include "writers/io_params.h"

// Placeholder until the LZW strip encoder lands: marks the write as aborted so
// that no file with a broken strip is ever produced.
void DefTIFF_LZWCOMPFUNC(const uint8_t*, int, TIEStream&, void** state, bool* aborting) {
    *state = nullptr;
    if (aborting) *aborting = true;
}
