// Deflate (TIFF compression 32946): each strip is one complete zlib stream
// (header, deflate data, Adler-32 trailer), fed row by row and written out in
// 64 KiB blocks.

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/ie_errors.h"
#include "imaging/ie_stream.h"
#include "writers/tiff_encoders.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;

// TIFF_ZIPCompression 0, 1, 2 ask for the fastest, the default and the best
// effort; any other value gets zlib's default rather than an arbitrary extreme.
int zlibLevel(int zipCompression) {
    switch (zipCompression) {
        case 0:
            return 1;
        case 2:
            return 9;
        default:
            return Z_DEFAULT_COMPRESSION;
    }
}

class TIEDeflateEncoder final : public TIEStripEncoder {
public:
    TIEDeflateEncoder(int zipCompression, TIEStream& out, bool* aborting)
        : m_level(zlibLevel(zipCompression)),
          m_out(out),
          m_aborting(aborting ? aborting : &m_ownFlag),
          m_block(kBlockSize) {}
    ~TIEDeflateEncoder() override { close(); }

    void BeginStrip() override {
        close();
        if (*m_aborting) return;
        std::memset(&m_z, 0, sizeof m_z);
        // zlib's standard stream (32 KiB window) at the chosen level; the larger
        // hash (memory level 9 instead of 8, 128 KiB more) buys some speed.
        const int ret = deflateInit2(&m_z, m_level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
        if (ret != Z_OK) fail(ret);
        m_open = true;
        resetOutput();
    }

    void EncodeRow(const uint8_t* row, size_t bytes) override {
        if (*m_aborting) return;
        if (!m_open) BeginStrip();
        while (bytes > 0 && !*m_aborting) {
            const uInt n = uInt(std::min<size_t>(bytes, UINT_MAX));
            m_z.next_in = const_cast<Bytef*>(row);
            m_z.avail_in = n;
            while (m_z.avail_in > 0 && !*m_aborting) {
                const int ret = deflate(&m_z, Z_NO_FLUSH);
                // Output room is never zero here, so anything but progress is an error.
                if (ret != Z_OK) fail(ret);
                if (m_z.avail_out == 0) writeBlock();
            }
            row += n;
            bytes -= n;
        }
    }

    void FinishStrip() override {
        // An aborted strip is not finished; its stream is simply dropped.
        if (*m_aborting) {
            close();
            return;
        }
        if (!m_open) BeginStrip();
        for (;;) {
            const int ret = deflate(&m_z, Z_FINISH);
            if (ret != Z_OK && ret != Z_STREAM_END) fail(ret);
            if (ret == Z_STREAM_END || m_z.avail_out == 0) writeBlock();
            if (ret == Z_STREAM_END || *m_aborting) break;
        }
        close();
    }

private:
    void resetOutput() {
        m_z.next_out = m_block.data();
        m_z.avail_out = uInt(m_block.size());
    }

    void writeBlock() {
        const size_t n = m_block.size() - m_z.avail_out;
        resetOutput();
        if (n > 0 && m_out.Write(m_block.data(), n) != n) *m_aborting = true;
    }

    void close() {
        if (m_open) deflateEnd(&m_z);
        m_open = false;
    }

    [[noreturn]] void fail(int ret) {
        std::string what = m_z.msg ? m_z.msg : zError(ret);
        close();
        *m_aborting = true;
        throw EIEException("Deflate compression error: " + what);
    }

    int m_level;
    TIEStream& m_out;
    bool m_ownFlag = false;
    bool* m_aborting;
    std::vector<uint8_t> m_block;
    z_stream m_z{};
    bool m_open = false;
};

}  // namespace

std::unique_ptr<TIEStripEncoder> IECreateDeflateEncoder(int zipCompression, TIEStream& out,
                                                        bool* aborting) {
    return std::make_unique<TIEDeflateEncoder>(zipCompression, out, aborting);
}
