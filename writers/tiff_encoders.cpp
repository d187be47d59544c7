#include "writers/tiff_encoders.h"

#include <algorithm>
#include <climits>

#include "imaging/ie_stream.h"
#include "imaging/io_params.h"
#include "imaging/tiff_vocabulary.h"

// The encoders that live in files of their own.
std::unique_ptr<TIEStripEncoder> IECreatePackBitsEncoder(TIEStream& out, bool* aborting);
std::unique_ptr<TIEStripEncoder> IECreateDeflateEncoder(int zipLevel, size_t stripBytes,
                                                        TIEStream& out, bool* aborting);
std::unique_ptr<TIEStripEncoder> IECreateCCITTEncoder(const TIEStripEncoderSettings& settings,
                                                      TIEStream& out, bool* aborting);

namespace {

// Compression 1: the rows go out as they are.
class TIEUncompressedEncoder final : public TIEStripEncoder {
public:
    TIEUncompressedEncoder(TIEStream& out, bool* aborting)
        : m_out(out), m_aborting(aborting ? aborting : &m_ownFlag) {}

    void BeginStrip() override {}
    void EncodeRow(const uint8_t* row, size_t bytes) override {
        if (*m_aborting || bytes == 0) return;
        if (m_out.Write(row, bytes) != bytes) *m_aborting = true;
    }
    void FinishStrip() override {}

private:
    TIEStream& m_out;
    bool m_ownFlag = false;
    bool* m_aborting;
};

// Compression 5 through the record's strip compressor, which keeps its own state
// between the rows of a strip and flushes on a call without bytes.
class TIELZWEncoder final : public TIEStripEncoder {
public:
    TIELZWEncoder(TTIFFLZWCompFunc func, TIEStream& out, bool* aborting)
        : m_func(func), m_out(out), m_aborting(aborting ? aborting : &m_ownFlag) {}
    ~TIELZWEncoder() override { dropState(); }

    void BeginStrip() override {
        dropState();
        m_started = true;
    }
    void EncodeRow(const uint8_t* row, size_t bytes) override {
        if (*m_aborting) return;
        m_started = true;
        // A call without bytes would end the strip, so empty rows are skipped and
        // huge ones go in pieces the routine's int count can carry.
        while (bytes > 0 && !*m_aborting) {
            const int n = int(std::min<size_t>(bytes, INT_MAX));
            m_func(row, n, m_out, &m_state, m_aborting);
            row += n;
            bytes -= size_t(n);
        }
    }
    void FinishStrip() override {
        if (!m_started) return;
        m_started = false;
        // With the abort flag set the routine releases its state without writing.
        m_func(nullptr, 0, m_out, &m_state, m_aborting);
        m_state = nullptr;
    }

private:
    // Releases the state of a strip that was never finished, without writing.
    void dropState() {
        if (m_state) {
            bool aborted = true;
            m_func(nullptr, 0, m_out, &m_state, &aborted);
            m_state = nullptr;
        }
        m_started = false;
    }

    TTIFFLZWCompFunc m_func;
    TIEStream& m_out;
    bool m_ownFlag = false;
    bool* m_aborting;
    void* m_state = nullptr;
    bool m_started = false;
};

}  // namespace

std::unique_ptr<TIEStripEncoder> IECreateStripEncoder(const TIEStripEncoderSettings& settings,
                                                      TIEStream& out, bool* aborting) {
    switch (settings.compression) {
        case ietiff::compression::kNone:
            return std::make_unique<TIEUncompressedEncoder>(out, aborting);
        case ietiff::compression::kCcittRle:
        case ietiff::compression::kCcittT4:
        case ietiff::compression::kCcittT6:
            return IECreateCCITTEncoder(settings, out, aborting);
        case ietiff::compression::kLzw: {
            TTIFFLZWCompFunc func = DefTIFF_LZWCOMPFUNC;
            if (settings.params && settings.params->TIFF_LZWCompFunc)
                func = settings.params->TIFF_LZWCompFunc;
            return std::make_unique<TIELZWEncoder>(func, out, aborting);
        }
        case ietiff::compression::kPackBits:
            return IECreatePackBitsEncoder(out, aborting);
        case ietiff::compression::kDeflate:
            return IECreateDeflateEncoder(settings.zipLevel, settings.stripBytes, out, aborting);
        default:
            return nullptr;
    }
}
