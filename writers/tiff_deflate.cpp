// Deflate (TIFF compression 32946): each strip is one complete zlib stream
// (header, deflate data, Adler-32 trailer). libdeflate compresses a whole buffer
// in one call rather than a stream, so the strip's rows are gathered first and
// compressed together when the strip is finished, then written in one piece.
// One compressor and its two buffers serve every strip of an image; nothing is
// shared between encoders, so images written on different threads do not meet.

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/ie_errors.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "writers/tiff_encoders.h"

namespace {

// TIFF_ZIPCompression 0, 1, 2 ask for the fastest, the default and the best
// effort; any other value gets the default. libdeflate's levels run from 1 to
// 12. On photographs its 7 and 10 come out a little smaller than zlib's 6 and 9
// (they are the levels libtiff hands libdeflate for those two), while its 1 is
// faster than zlib's 1 and a few percent larger.
int libdeflateLevel(int zipCompression) {
    switch (zipCompression) {
        case 0:
            return 1;
        case 2:
            return 10;
        default:
            return 7;
    }
}

// Uninitialised bytes that keep their room from strip to strip (a value-
// initialised vector would write every byte of a 72 MB strip once more).
class TRawBuffer {
public:
    uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    void clear() { m_size = 0; }

    // Room for at least `bytes`; the first size() bytes are kept.
    void reserve(size_t bytes) {
        if (bytes <= m_capacity) return;
        const size_t capacity = std::max(bytes, 2 * m_capacity);
        if (m_size == 0) {  // nothing to keep, so nothing to copy
            m_data.reset();
            m_capacity = 0;
        }
        void* p = std::realloc(m_data.get(), capacity);
        if (!p) throw std::bad_alloc();
        (void)m_data.release();
        m_data.reset(static_cast<uint8_t*>(p));
        m_capacity = capacity;
    }
    void append(const uint8_t* bytes, size_t count) {
        reserve(m_size + count);
        std::memcpy(m_data.get() + m_size, bytes, count);
        m_size += count;
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

class TIEDeflateEncoder final : public TIEStripEncoder {
public:
    TIEDeflateEncoder(int zipCompression, size_t stripBytes, TIEStream& out, bool* aborting)
        : m_level(libdeflateLevel(zipCompression)),
          m_stripBytes(stripBytes),
          m_out(out),
          m_aborting(aborting ? aborting : &m_ownFlag) {}

    void BeginStrip() override {
        m_strip.clear();
        // A strip's size, when known, is taken at once rather than grown into.
        if (!*m_aborting) m_strip.reserve(m_stripBytes);
    }

    void EncodeRow(const uint8_t* row, size_t bytes) override {
        if (*m_aborting) return;
        m_strip.append(row, bytes);
    }

    void FinishStrip() override {
        // An aborted strip is not finished; its rows are simply dropped.
        if (*m_aborting) {
            m_strip.clear();
            return;
        }
        if (!m_compressor) {
            m_compressor.reset(libdeflate_alloc_compressor(m_level));
            if (!m_compressor) fail(IETr("압축기를 만들 수 없습니다"));
        }
        const size_t bound = libdeflate_zlib_compress_bound(m_compressor.get(), m_strip.size());
        m_packed.reserve(bound);
        const size_t n = libdeflate_zlib_compress(m_compressor.get(), m_strip.data(),
                                                  m_strip.size(), m_packed.data(), bound);
        m_strip.clear();
        // The bound always fits, so no output means something went wrong.
        if (n == 0) fail(IETr("출력이 없습니다"));
        if (m_out.Write(m_packed.data(), n) != n) *m_aborting = true;
    }

private:
    [[noreturn]] void fail(const char* what) {
        m_strip.clear();
        *m_aborting = true;
        throw EIEException(IETrF("Deflate 압축 오류: %1", what));
    }

    struct FreeCompressor {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };

    int m_level;
    size_t m_stripBytes;
    TIEStream& m_out;
    bool m_ownFlag = false;
    bool* m_aborting;
    std::unique_ptr<libdeflate_compressor, FreeCompressor> m_compressor;
    TRawBuffer m_strip;   // the strip's rows as given
    TRawBuffer m_packed;  // its zlib stream
};

}  // namespace

std::unique_ptr<TIEStripEncoder> IECreateDeflateEncoder(int zipCompression, size_t stripBytes,
                                                        TIEStream& out, bool* aborting) {
    return std::make_unique<TIEDeflateEncoder>(zipCompression, stripBytes, out, aborting);
}
