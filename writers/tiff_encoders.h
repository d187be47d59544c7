#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TIEStream;
class TIOParamsVals;

// A strip encoder of the TIFF writer. Every strip is compressed as a unit of its
// own: BeginStrip starts fresh, EncodeRow takes the strip's rows one after
// another (already in the layout the file stores), FinishStrip writes whatever
// is pending, so that the strip's byte count is known right after it. Encoders
// write straight into the output stream; a short write sets the abort flag, and
// after that the encoder writes nothing more.
class TIEStripEncoder {
public:
    virtual ~TIEStripEncoder() = default;
    virtual void BeginStrip() = 0;
    virtual void EncodeRow(const uint8_t* row, size_t bytes) = 0;
    virtual void FinishStrip() = 0;
};

struct TIEStripEncoderSettings {
    int compression = 1;          // TIFF Compression tag value (ietiff::compression)
    bool twoDimensional = false;  // Group 3 with 2-D coding (T4Options bit 0)
    int fillOrder = 1;            // 2 reverses the bits of every byte (CCITT kinds)
    int width = 0;                // pixels per row, for the CCITT kinds
    int zipLevel = 1;             // TIFF_ZIPCompression: 0 fastest, 1 default, 2 best
    size_t stripBytes = 0;        // a full strip's row bytes, when known: deflate gathers a strip
                                  // whole before compressing it and takes that room at once
    const TIOParamsVals* params = nullptr;  // for the LZW routine TIFF_LZWCompFunc
};

// The encoder of a compression; compression 1 writes rows unchanged. Returns
// null for a compression without an encoder (the writer then writes the image
// uncompressed with Compression 1 rather than producing a broken file).
std::unique_ptr<TIEStripEncoder> IECreateStripEncoder(const TIEStripEncoderSettings& settings,
                                                      TIEStream& out, bool* aborting);
