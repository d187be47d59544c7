// PackBits (TIFF compression 32773): every row is coded by itself, so runs never
// cross a row end. A run of 4 to 128 equal bytes becomes a count byte 1 - n and
// the byte; everything else goes into literal runs of at most 128 bytes (count
// byte k - 1, then the bytes). Runs of 2 or 3 stay literal: coding them as runs
// would cost as much and break up the literal run around them.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/ie_stream.h"
#include "writers/tiff_encoders.h"

namespace {

constexpr size_t kMaxRun = 128;
constexpr size_t kMinRun = 4;

// Codes one row into dst, which holds at least n + n / 128 + 1 bytes; returns the
// number of bytes written.
size_t packBitsRow(const uint8_t* src, size_t n, uint8_t* dst) {
    uint8_t* d = dst;
    size_t p = 0;
    size_t literalStart = 0;
    auto flushLiteral = [&](size_t end) {
        while (literalStart < end) {
            const size_t k = std::min(kMaxRun, end - literalStart);
            *d++ = uint8_t(k - 1);
            std::memcpy(d, src + literalStart, k);
            d += k;
            literalStart += k;
        }
    };
    while (p < n) {
        const uint8_t b = src[p];
        const size_t limit = std::min(kMaxRun, n - p);
        size_t r = 1;
        while (r < limit && src[p + r] == b) ++r;
        if (r >= kMinRun) {
            flushLiteral(p);
            *d++ = uint8_t(1 - int(r));
            *d++ = b;
            p += r;
            literalStart = p;
        } else {
            // The bytes after p in this short run start shorter runs still, so
            // they all join the literal run.
            p += r;
        }
    }
    flushLiteral(n);
    return size_t(d - dst);
}

class TIEPackBitsEncoder final : public TIEStripEncoder {
public:
    TIEPackBitsEncoder(TIEStream& out, bool* aborting)
        : m_out(out), m_aborting(aborting ? aborting : &m_ownFlag) {}

    void BeginStrip() override {}
    void EncodeRow(const uint8_t* row, size_t bytes) override {
        if (*m_aborting || bytes == 0) return;
        const size_t worst = bytes + bytes / kMaxRun + 1;
        if (m_buf.size() < worst) m_buf.resize(worst);
        const size_t n = packBitsRow(row, bytes, m_buf.data());
        if (m_out.Write(m_buf.data(), n) != n) *m_aborting = true;
    }
    void FinishStrip() override {}

private:
    TIEStream& m_out;
    bool m_ownFlag = false;
    bool* m_aborting;
    std::vector<uint8_t> m_buf;
};

}  // namespace

std::unique_ptr<TIEStripEncoder> IECreatePackBitsEncoder(TIEStream& out, bool* aborting) {
    return std::make_unique<TIEPackBitsEncoder>(out, aborting);
}
