// The CCITT bilevel encoders of TIFF: modified Huffman (compression 2), Group 3
// one- and two-dimensional (compression 3) and Group 4 (compression 4), with the
// run-length codes of ITU-T T.4 and the two-dimensional coding of T.4/T.6.
//
// Row convention: the rows arrive in the sense the file stores with
// PhotometricInterpretation 0 (WhiteIsZero): a 0 bit is a white pixel, a 1 bit a
// black one, packed most significant bit first. The TIFF writer inverts our
// bitmaps (1 = white) before they get here. Bits past the width in a row's last
// byte are ignored, and a row shorter than the width is taken as white beyond
// its end.
//
// A strip is one bit stream. Codes are built most significant bit first; with
// FillOrder 2 every output byte is bit-reversed, so that the stream fills each
// byte from its least significant bit.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/ie_stream.h"
#include "imaging/tiff_vocabulary.h"
#include "writers/tiff_encoders.h"

namespace {

struct FaxCode {
    uint16_t bits;
    uint8_t length;
};

// A code written as T.4 prints it, e.g. "00110101".
constexpr FaxCode fc(const char* s) {
    FaxCode c{0, 0};
    for (; *s; ++s) {
        c.bits = uint16_t((c.bits << 1) | (*s == '1' ? 1 : 0));
        ++c.length;
    }
    return c;
}

// T.4 Table 2: terminating codes for runs of 0 to 63.
constexpr FaxCode kWhiteTerminating[64] = {
    // clang-format off
    fc("00110101"), fc("000111"), fc("0111"), fc("1000"),  // 0
    fc("1011"), fc("1100"), fc("1110"), fc("1111"),  // 4
    fc("10011"), fc("10100"), fc("00111"), fc("01000"),  // 8
    fc("001000"), fc("000011"), fc("110100"), fc("110101"),  // 12
    fc("101010"), fc("101011"), fc("0100111"), fc("0001100"),  // 16
    fc("0001000"), fc("0010111"), fc("0000011"), fc("0000100"),  // 20
    fc("0101000"), fc("0101011"), fc("0010011"), fc("0100100"),  // 24
    fc("0011000"), fc("00000010"), fc("00000011"), fc("00011010"),  // 28
    fc("00011011"), fc("00010010"), fc("00010011"), fc("00010100"),  // 32
    fc("00010101"), fc("00010110"), fc("00010111"), fc("00101000"),  // 36
    fc("00101001"), fc("00101010"), fc("00101011"), fc("00101100"),  // 40
    fc("00101101"), fc("00000100"), fc("00000101"), fc("00001010"),  // 44
    fc("00001011"), fc("01010010"), fc("01010011"), fc("01010100"),  // 48
    fc("01010101"), fc("00100100"), fc("00100101"), fc("01011000"),  // 52
    fc("01011001"), fc("01011010"), fc("01011011"), fc("01001010"),  // 56
    fc("01001011"), fc("00110010"), fc("00110011"), fc("00110100"),  // 60
    // clang-format on
};

constexpr FaxCode kBlackTerminating[64] = {
    // clang-format off
    fc("0000110111"), fc("010"), fc("11"), fc("10"),  // 0
    fc("011"), fc("0011"), fc("0010"), fc("00011"),  // 4
    fc("000101"), fc("000100"), fc("0000100"), fc("0000101"),  // 8
    fc("0000111"), fc("00000100"), fc("00000111"), fc("000011000"),  // 12
    fc("0000010111"), fc("0000011000"), fc("0000001000"), fc("00001100111"),  // 16
    fc("00001101000"), fc("00001101100"), fc("00000110111"), fc("00000101000"),  // 20
    fc("00000010111"), fc("00000011000"), fc("000011001010"), fc("000011001011"),  // 24
    fc("000011001100"), fc("000011001101"), fc("000001101000"), fc("000001101001"),  // 28
    fc("000001101010"), fc("000001101011"), fc("000011010010"), fc("000011010011"),  // 32
    fc("000011010100"), fc("000011010101"), fc("000011010110"), fc("000011010111"),  // 36
    fc("000001101100"), fc("000001101101"), fc("000011011010"), fc("000011011011"),  // 40
    fc("000001010100"), fc("000001010101"), fc("000001010110"), fc("000001010111"),  // 44
    fc("000001100100"), fc("000001100101"), fc("000001010010"), fc("000001010011"),  // 48
    fc("000000100100"), fc("000000110111"), fc("000000111000"), fc("000000100111"),  // 52
    fc("000000101000"), fc("000001011000"), fc("000001011001"), fc("000000101011"),  // 56
    fc("000000101100"), fc("000001011010"), fc("000001100110"), fc("000001100111"),  // 60
    // clang-format on
};

// Makeup codes for runs of 64 × k, indexed by k (0 unused): T.4 Table 3 for
// k = 1 to 27 (up to 1728), then Table 3a, the codes both colours share, for
// k = 28 to 40 (1792 to 2560).
constexpr FaxCode kWhiteMakeup[41] = {
    // clang-format off
    fc(""), fc("11011"), fc("10010"), fc("010111"),  // 0
    fc("0110111"), fc("00110110"), fc("00110111"), fc("01100100"),  // 256
    fc("01100101"), fc("01101000"), fc("01100111"), fc("011001100"),  // 512
    fc("011001101"), fc("011010010"), fc("011010011"), fc("011010100"),  // 768
    fc("011010101"), fc("011010110"), fc("011010111"), fc("011011000"),  // 1024
    fc("011011001"), fc("011011010"), fc("011011011"), fc("010011000"),  // 1280
    fc("010011001"), fc("010011010"), fc("011000"), fc("010011011"),  // 1536
    // shared
    fc("00000001000"), fc("00000001100"), fc("00000001101"), fc("000000010010"),  // 1792
    fc("000000010011"), fc("000000010100"), fc("000000010101"), fc("000000010110"),  // 2048
    fc("000000010111"), fc("000000011100"), fc("000000011101"), fc("000000011110"),  // 2304
    fc("000000011111"),  // 2560
    // clang-format on
};

constexpr FaxCode kBlackMakeup[41] = {
    // clang-format off
    fc(""), fc("0000001111"), fc("000011001000"), fc("000011001001"),  // 0
    fc("000001011011"), fc("000000110011"), fc("000000110100"), fc("000000110101"),  // 256
    fc("0000001101100"), fc("0000001101101"), fc("0000001001010"), fc("0000001001011"),  // 512
    fc("0000001001100"), fc("0000001001101"), fc("0000001110010"), fc("0000001110011"),  // 768
    fc("0000001110100"), fc("0000001110101"), fc("0000001110110"), fc("0000001110111"),  // 1024
    fc("0000001010010"), fc("0000001010011"), fc("0000001010100"), fc("0000001010101"),  // 1280
    fc("0000001011010"), fc("0000001011011"), fc("0000001100100"), fc("0000001100101"),  // 1536
    // shared
    fc("00000001000"), fc("00000001100"), fc("00000001101"), fc("000000010010"),  // 1792
    fc("000000010011"), fc("000000010100"), fc("000000010101"), fc("000000010110"),  // 2048
    fc("000000010111"), fc("000000011100"), fc("000000011101"), fc("000000011110"),  // 2304
    fc("000000011111"),  // 2560
    // clang-format on
};

constexpr FaxCode kEol = fc("000000000001");
constexpr FaxCode kPass = fc("0001");
constexpr FaxCode kHorizontal = fc("001");
// Vertical mode by a1 - b1, from -3 (VL3) to 3 (VR3).
constexpr FaxCode kVertical[7] = {
    fc("0000010"), fc("000010"), fc("010"), fc("1"), fc("011"), fc("000011"), fc("0000011"),
};

constexpr int kLongestMakeup = 2560;

struct BitReverseTable {
    uint8_t v[256];
    constexpr BitReverseTable() : v() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= 0x80 >> b;
            v[i] = uint8_t(r);
        }
    }
};
constexpr BitReverseTable kBitReverse;

inline uint64_t load64be(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The first pixel at or after pos whose colour differs from `black`, or width.
// The row must be readable 8 bytes past its last byte.
inline int findChange(const uint8_t* row, int pos, int width, bool black) {
    const uint64_t invert = black ? ~uint64_t(0) : 0;
    while (pos < width) {
        const int bit = pos & 7;
        const uint64_t w = (load64be(row + (pos >> 3)) ^ invert) << bit;
        if (w) return std::min(width, pos + __builtin_clzll(w));
        pos += 64 - bit;
    }
    return width;
}

enum class FaxKind { ModifiedHuffman, Group3OneD, Group3TwoD, Group4 };

class TIECCITTEncoder final : public TIEStripEncoder {
public:
    TIECCITTEncoder(FaxKind kind, int width, int fillOrder, TIEStream& out, bool* aborting)
        : m_kind(kind),
          m_width(std::max(0, width)),
          m_reverse(fillOrder == 2),
          m_out(out),
          m_aborting(aborting ? aborting : &m_ownFlag) {
        m_rowBytes = (size_t(m_width) + 7) / 8;
        m_row.assign(m_rowBytes + 8, 0);
        m_cur.assign(size_t(m_width) + 5, m_width);
        m_ref.assign(size_t(m_width) + 5, m_width);
        // The longest a row can code to is about 7 bits a pixel (VL3 or VR3 for
        // every pixel), plus EOLs and a partial word.
        m_buf.assign(2 * size_t(m_width) + 64, 0);
        reset();
    }

    void BeginStrip() override { reset(); }

    void EncodeRow(const uint8_t* row, size_t bytes) override {
        if (*m_aborting) return;
        const size_t n = std::min(bytes, m_rowBytes);
        if (n > 0) std::memcpy(m_row.data(), row, n);
        std::memset(m_row.data() + n, 0, m_row.size() - n);
        findChanges();

        switch (m_kind) {
            case FaxKind::ModifiedHuffman:
                codeOneDimensional();
                padToByte();
                break;
            case FaxKind::Group3OneD:
                // Group 3 readers find every row by the EOL in front of it; without
                // one they cannot even find the first.
                put(kEol);
                codeOneDimensional();
                break;
            case FaxKind::Group3TwoD:
                // EOL and a tag bit: 1 for a one-dimensional row, 0 for a
                // two-dimensional one. Only a strip's first row is one-dimensional.
                put(FaxCode{uint16_t((kEol.bits << 1) | (m_firstRow ? 1 : 0)),
                            uint8_t(kEol.length + 1)});
                if (m_firstRow)
                    codeOneDimensional();
                else
                    codeTwoDimensional();
                break;
            case FaxKind::Group4:
                codeTwoDimensional();
                break;
        }
        m_cur.swap(m_ref);
        m_firstRow = false;
        writeWholeBytes();
    }

    void FinishStrip() override {
        // An aborted strip is not finished.
        if (!*m_aborting) {
            if (m_kind == FaxKind::Group3TwoD) put(kEol);
            if (m_kind == FaxKind::Group4) {
                // End of facsimile block.
                put(kEol);
                put(kEol);
            }
            padToByte();
            writeWholeBytes();
        }
        reset();
    }

private:
    void reset() {
        m_acc = 0;
        m_bits = 0;
        m_n = 0;
        m_firstRow = true;
        // Group 4 codes a strip's first row against an all-white line.
        std::fill(m_ref.begin(), m_ref.end(), m_width);
    }

    // Changing pixels of the row, from an imaginary white pixel before it: even
    // entries start black runs, odd entries white ones. Sentinels at the width
    // follow, so that lookups a few entries past the last change stay in bounds.
    void findChanges() {
        const uint8_t* row = m_row.data();
        int* ch = m_cur.data();
        int n = 0;
        int pos = 0;
        bool black = false;
        for (;;) {
            pos = findChange(row, pos, m_width, black);
            if (pos >= m_width) break;
            ch[n++] = pos;
            black = !black;
        }
        m_curCount = n;
        for (int k = 0; k < 5; ++k) ch[n + k] = m_width;
    }

    void put(FaxCode c) {
        m_acc = (m_acc << c.length) | c.bits;
        m_bits += c.length;
        if (m_bits >= 32) {
            m_bits -= 32;
            const uint32_t w = uint32_t(m_acc >> m_bits);
            uint8_t* d = m_buf.data() + m_n;
            d[0] = uint8_t(w >> 24);
            d[1] = uint8_t(w >> 16);
            d[2] = uint8_t(w >> 8);
            d[3] = uint8_t(w);
            m_n += 4;
        }
    }

    void putRun(int run, bool black) {
        const FaxCode* makeup = black ? kBlackMakeup : kWhiteMakeup;
        while (run >= 64) {
            const int m = run > kLongestMakeup ? kLongestMakeup : run / 64 * 64;
            put(makeup[m / 64]);
            run -= m;
        }
        put((black ? kBlackTerminating : kWhiteTerminating)[run]);
    }

    void codeOneDimensional() {
        const int* ch = m_cur.data();
        int prev = 0;
        for (int i = 0; i < m_curCount; ++i) {
            putRun(ch[i] - prev, i & 1);
            prev = ch[i];
        }
        putRun(m_width - prev, m_curCount & 1);
    }

    void codeTwoDimensional() {
        const int* cur = m_cur.data();
        const int* ref = m_ref.data();
        int a0 = -1;
        int colour = 0;  // of a0: 0 white, 1 black
        int i = 0;
        int j = 0;
        for (;;) {
            while (cur[i] <= a0) ++i;
            const int a1 = cur[i];
            // b1: the first change on the reference line right of a0 into the colour
            // opposite a0's; changes into black sit at even indices.
            while (ref[j] <= a0) ++j;
            const int jb = (j & 1) == colour ? j : j + 1;
            const int b1 = ref[jb];
            const int b2 = ref[jb + 1];
            if (b2 < a1) {
                put(kPass);
                a0 = b2;
            } else if (std::abs(a1 - b1) <= 3) {
                put(kVertical[a1 - b1 + 3]);
                a0 = a1;
                colour ^= 1;
            } else {
                const int a2 = cur[i + 1];
                put(kHorizontal);
                putRun(a1 - std::max(a0, 0), colour);
                putRun(a2 - a1, !colour);
                a0 = a2;
            }
            if (a0 >= m_width) break;
        }
    }

    void padToByte() {
        const int partial = m_bits & 7;
        if (partial) put(FaxCode{0, uint8_t(8 - partial)});
    }

    // Writes the complete bytes coded so far; fewer than 8 bits stay behind for
    // the next row.
    void writeWholeBytes() {
        while (m_bits >= 8) {
            m_bits -= 8;
            m_buf[m_n++] = uint8_t(m_acc >> m_bits);
        }
        if (m_n == 0 || *m_aborting) {
            m_n = 0;
            return;
        }
        if (m_reverse)
            for (size_t k = 0; k < m_n; ++k) m_buf[k] = kBitReverse.v[m_buf[k]];
        if (m_out.Write(m_buf.data(), m_n) != m_n) *m_aborting = true;
        m_n = 0;
    }

    FaxKind m_kind;
    int m_width;
    bool m_reverse;
    TIEStream& m_out;
    bool m_ownFlag = false;
    bool* m_aborting;
    size_t m_rowBytes = 0;
    std::vector<uint8_t> m_row;  // the current row, with 8 zero bytes behind it
    std::vector<int> m_cur;      // changes of the current row
    std::vector<int> m_ref;      // changes of the reference line
    int m_curCount = 0;
    bool m_firstRow = true;
    std::vector<uint8_t> m_buf;  // coded bytes of the current row
    size_t m_n = 0;
    uint64_t m_acc = 0;  // pending code bits, the newest in the low bits
    int m_bits = 0;
};

}  // namespace

std::unique_ptr<TIEStripEncoder> IECreateCCITTEncoder(const TIEStripEncoderSettings& settings,
                                                      TIEStream& out, bool* aborting) {
    FaxKind kind = FaxKind::Group4;
    if (settings.compression == ietiff::compression::kCcittRle)
        kind = FaxKind::ModifiedHuffman;
    else if (settings.compression == ietiff::compression::kCcittT4)
        kind = settings.twoDimensional ? FaxKind::Group3TwoD : FaxKind::Group3OneD;
    return std::make_unique<TIECCITTEncoder>(kind, settings.width, settings.fillOrder, out,
                                             aborting);
}
