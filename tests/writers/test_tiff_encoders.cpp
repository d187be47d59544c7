// The TIFF strip encoders, judged by exact small cases and by libtiff decoding
// strips we encode (in-process and through tiffinfo -D).

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imaging/ie_stream.h"
#include "imaging/io_params.h"
#include "tests/support/test_util.h"
#include "writers/tiff_encoders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

// ---------------------------------------------------------------------------
// Encoding helpers

struct Encoded {
    std::vector<Bytes> strips;
    bool aborted = false;
};

Encoded encode(const TIEStripEncoderSettings& settings, const Rows& rows, size_t rowsPerStrip) {
    TIEMemoryStream out;
    Encoded e;
    auto enc = IECreateStripEncoder(settings, out, &e.aborted);
    EXPECT_TRUE(enc);
    if (!enc) return e;
    for (size_t first = 0; first < rows.size(); first += rowsPerStrip) {
        const int64_t start = out.Position();
        enc->BeginStrip();
        for (size_t r = first; r < std::min(rows.size(), first + rowsPerStrip); ++r)
            enc->EncodeRow(rows[r].data(), rows[r].size());
        enc->FinishStrip();
        const auto& d = out.Data();
        e.strips.emplace_back(d.begin() + start, d.begin() + out.Position());
    }
    return e;
}

Bytes encodeOne(const TIEStripEncoderSettings& settings, const Rows& rows) {
    auto e = encode(settings, rows, rows.size());
    return e.strips.empty() ? Bytes() : e.strips[0];
}

TIEStripEncoderSettings settingsFor(int compression) {
    TIEStripEncoderSettings s;
    s.compression = compression;
    return s;
}

// ---------------------------------------------------------------------------
// Images

// Smooth gradients with a little noise, like a photograph: rows of width ×
// samples bytes.
Rows photoRows(int width, int height, int samples, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    Rows rows(size_t(height), Bytes(size_t(width) * samples));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                const int v = (x * (3 + c) + y * (5 - c)) / 4 + 40 * c + noise(rng);
                rows[y][size_t(x) * samples + c] = uint8_t(std::clamp(v % 256, 0, 255));
            }
    return rows;
}

// TIFF horizontal differencing of 8-bit samples.
Rows withPredictor(const Rows& rows, int samples) {
    Rows out = rows;
    for (auto& r : out)
        for (size_t i = r.size(); i-- > size_t(samples);) r[i] = uint8_t(r[i] - r[i - samples]);
    return out;
}

// Bilevel rows (0 white, 1 black, MSB first) from pixel values.
Bytes packBits1(const std::vector<int>& px) {
    Bytes row((px.size() + 7) / 8, 0);
    for (size_t x = 0; x < px.size(); ++x)
        if (px[x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    return row;
}

// A page that exercises the run codes: every terminating length 1 to 63 and every
// makeup length up to and past 2560 in both colours (as far as the width
// allows), all-white and all-black rows, noise, a short run between two long
// ones, and text-like rows that change little from row to row. Rows of runs
// alternate with the others until the runs are used up.
Rows bilevelPage(int width, int otherRows, unsigned seed) {
    std::vector<int> lengths;
    for (int t = 1; t < 64; ++t) lengths.push_back(t);
    for (int k = 1; k <= 46; ++k) lengths.push_back(64 * k + k % 64);
    std::vector<std::pair<int, int>> runs;  // length, colour
    for (int len : lengths)
        if (len <= width) {
            runs.push_back({len, 0});
            runs.push_back({len, 1});
        }
    std::mt19937 rng(seed);
    Rows rows;
    size_t nextRun = 0;
    for (int y = 0; nextRun < runs.size() || y < 2 * otherRows; ++y) {
        std::vector<int> px(size_t(width), 0);
        if (y % 2 == 0 && nextRun < runs.size()) {
            int x = 0;
            while (nextRun < runs.size() && x + runs[nextRun].first <= width) {
                std::fill(px.begin() + x, px.begin() + x + runs[nextRun].first,
                          runs[nextRun].second);
                x += runs[nextRun].first;
                ++nextRun;
            }
        } else {
            switch (y / 2 % 5) {
                case 0:  // all white
                    break;
                case 1:  // all black
                    std::fill(px.begin(), px.end(), 1);
                    break;
                case 2:  // noise: many runs of 1 to 3
                    for (auto& p : px) p = int(rng() % 2);
                    break;
                case 3: {  // a short white run between two long black ones
                    const int mid = width / 2;
                    for (int x = 0; x < width; ++x) px[x] = (x >= mid && x < mid + 3) ? 0 : 1;
                    break;
                }
                default: {  // text-like: blocks that drift a little between rows
                    const int shift = int(rng() % 3);
                    for (int x = 0; x < width; ++x) px[x] = ((x + shift) / 7 + y / 3) % 4 == 0;
                    break;
                }
            }
        }
        Bytes row = packBits1(px);
        // Bits past the width must not matter.
        if (width % 8) row.back() |= uint8_t(0xFF >> (width % 8));
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---------------------------------------------------------------------------
// A TIFF around our strips, written through libtiff's raw-strip interface.

struct Layout {
    int width = 0;
    int height = 0;
    int samples = 1;
    int bits = 8;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int compression = COMPRESSION_NONE;
    int predictor = 1;
    int fillOrder = 1;
    int t4Options = 0;
    int rowsPerStrip = 0;
    int zipQuality = -1;  // libtiff's deflate level; -1 its default
};

std::string g_libtiffMessages;

void collectMessage(const char* module, const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // Our own test file's compression code 32946, not the strip data.
    if (std::strstr(buf, "legacy Deflate codec identifier")) return;
    g_libtiffMessages += std::string(module ? module : "") + ": " + buf + "\n";
}

struct LibtiffMessages {
    LibtiffMessages() {
        g_libtiffMessages.clear();
        m_err = TIFFSetErrorHandler(collectMessage);
        m_warn = TIFFSetWarningHandler(collectMessage);
    }
    ~LibtiffMessages() {
        TIFFSetErrorHandler(m_err);
        TIFFSetWarningHandler(m_warn);
    }
    TIFFErrorHandler m_err, m_warn;
};

void setTags(TIFF* tif, const Layout& l) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(l.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(l.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(l.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(l.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(l.photometric));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(l.compression));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(l.rowsPerStrip));
    if (l.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(l.predictor));
    if (l.zipQuality != -1) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, l.zipQuality);
    if (l.bits == 1) TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(l.fillOrder));
    if (l.compression == COMPRESSION_CCITTFAX3) {
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(l.t4Options));
        // No return-to-control sequence after the last strip, as we write none.
        TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NORTC);
    }
}

bool writeTiff(const std::string& path, const Layout& l, const std::vector<Bytes>& strips) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    setTags(tif, l);
    bool ok = true;
    for (size_t i = 0; i < strips.size(); ++i)
        ok = ok && TIFFWriteRawStrip(tif, uint32_t(i), const_cast<uint8_t*>(strips[i].data()),
                                     tmsize_t(strips[i].size())) >= 0;
    TIFFClose(tif);
    return ok;
}

// The strips libtiff's own encoder writes for the rows.
std::vector<Bytes> libtiffStrips(const Layout& l, const Rows& rows, const std::string& path) {
    std::vector<Bytes> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return strips;
    setTags(tif, l);
    for (size_t first = 0, s = 0; first < rows.size(); first += size_t(l.rowsPerStrip), ++s) {
        Bytes data;
        for (size_t r = first; r < std::min(rows.size(), first + size_t(l.rowsPerStrip)); ++r)
            data.insert(data.end(), rows[r].begin(), rows[r].end());
        TIFFWriteEncodedStrip(tif, uint32_t(s), data.data(), tmsize_t(data.size()));
    }
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        Bytes raw(size_t(TIFFRawStripSize(tif, s)));
        TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size()));
        strips.push_back(raw);
    }
    TIFFClose(tif);
    return strips;
}

// Decodes every strip with libtiff; returns the rows (rowBytes each).
Rows readTiff(const std::string& path, size_t rowBytes) {
    Rows rows;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return rows;
    uint32_t height = 0, rps = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    Bytes buf(size_t(TIFFStripSize(tif)) + 16);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        std::fill(buf.begin(), buf.end(), 0);
        const uint32_t n = std::min(rps, height - s * rps);
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, buf.data(), tmsize_t(n * rowBytes));
        if (got != tmsize_t(n * rowBytes)) break;
        for (uint32_t r = 0; r < n; ++r)
            rows.emplace_back(buf.begin() + r * rowBytes, buf.begin() + (r + 1) * rowBytes);
    }
    TIFFClose(tif);
    return rows;
}

// Clears the bits past the width in each bilevel row.
Rows maskPadding(Rows rows, int width) {
    if (width % 8)
        for (auto& r : rows) r.back() &= uint8_t(0xFF << (8 - width % 8));
    return rows;
}

std::string tiffinfoProblems(const std::string& path) {
    const auto r = kelvara::test::RunCommand({"tiffinfo", "-D", path});
    if (r.exitCode == 127) return "tiffinfo is not installed (package libtiff-tools)";
    if (r.exitCode != 0 || !r.err.empty())
        return "tiffinfo -D exit " + std::to_string(r.exitCode) + ": " + r.err;
    return "";
}

// Writes the strips into a TIFF and checks that libtiff, in-process and through
// tiffinfo -D, decodes them to `expected` without a word of complaint.
void expectLibtiffDecodes(const Layout& l, const std::vector<Bytes>& strips, const Rows& expected,
                          const std::string& name) {
    SCOPED_TRACE(name);
    kelvara::test::TempDir dir;
    const std::string path = dir.File(name + ".tif");
    LibtiffMessages messages;
    ASSERT_TRUE(writeTiff(path, l, strips));
    const size_t rowBytes = (size_t(l.width) * l.samples * l.bits + 7) / 8;
    Rows got = readTiff(path, rowBytes);
    EXPECT_EQ(g_libtiffMessages, "");
    if (l.bits == 1) {
        EXPECT_TRUE(maskPadding(got, l.width) == maskPadding(expected, l.width));
    } else {
        EXPECT_TRUE(got == expected);
    }
    EXPECT_EQ(tiffinfoProblems(path), "");
}

// ---------------------------------------------------------------------------
// LZW

// Reads an LZW code stream assuming the TIFF width schedule: after a Clear the
// n-th code is 9 bits wide up to n = 254 (the code that enters 511), 10 bits up
// to 766 (enters 1023), 11 up to 1790 (enters 2047), then 12. Decodes as it goes
// and notes at which n every Clear but the first came.
struct LzwParse {
    Bytes decoded;
    std::vector<int> clearsAt;
    bool sawEnd = false;
    bool ok = true;
    bool cleanTail = false;  // End of Information ends the data: only zero bits follow
};

LzwParse parseLzw(const Bytes& s) {
    LzwParse p;
    size_t bitPos = 0;
    auto read = [&](int width) {
        int v = 0;
        for (int i = 0; i < width; ++i, ++bitPos) {
            const size_t byte = bitPos / 8;
            const int bit = byte < s.size() ? (s[byte] >> (7 - bitPos % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    };
    // The string of a code is its prefix's string plus one byte.
    std::vector<int> prefix(4096, -1), length(4096, 1);
    std::vector<uint8_t> last(4096), first(4096);
    for (int i = 0; i < 256; ++i) last[i] = first[i] = uint8_t(i);
    int tableSize = 0;  // 0 before the first Clear
    int n = -1;         // codes since the last Clear; -1 before the first one
    int prev = -1;
    auto emit = [&](int code) {
        const size_t at = p.decoded.size();
        p.decoded.resize(at + size_t(length[code]));
        for (int c = code, i = length[code]; i-- > 0; c = prefix[c]) p.decoded[at + i] = last[c];
    };
    while (bitPos < s.size() * 8) {
        const int width = n < 0           ? 9
                          : n + 1 <= 254  ? 9
                          : n + 1 <= 766  ? 10
                          : n + 1 <= 1790 ? 11
                                          : 12;
        const int code = read(width);
        ++n;
        if (code == 256) {
            if (tableSize) p.clearsAt.push_back(n);
            tableSize = 258;
            n = 0;
            prev = -1;
            continue;
        }
        if (code == 257) {
            p.sawEnd = true;
            p.cleanTail = (s.size() * 8 - bitPos) < 8;
            while (p.cleanTail && bitPos < s.size() * 8) p.cleanTail = read(1) == 0;
            break;
        }
        if (tableSize == 0 || code > tableSize || (code == tableSize && prev < 0) ||
            tableSize >= 4096) {
            p.ok = false;
            break;
        }
        if (prev >= 0) {
            prefix[tableSize] = prev;
            first[tableSize] = first[prev];
            last[tableSize] = code < tableSize ? first[code] : first[prev];
            length[tableSize] = length[prev] + 1;
            ++tableSize;
        }
        emit(code);
        prev = code;
    }
    return p;
}

Bytes lzw(const Bytes& data) {
    void* state = nullptr;
    bool aborting = false;
    TIEMemoryStream out;
    if (!data.empty()) DefTIFF_LZWCOMPFUNC(data.data(), int(data.size()), out, &state, &aborting);
    DefTIFF_LZWCOMPFUNC(nullptr, 0, out, &state, &aborting);
    EXPECT_EQ(state, nullptr);
    return out.Data();
}

TEST(TheLzwEncoder, CodesASingleByteAsClearTheByteAndEndOfInformation) {
    EXPECT_EQ(lzw({0x41}), (Bytes{0x80, 0x10, 0x60, 0x20}));
}

TEST(TheLzwEncoder, CodesAnEmptyStripAsClearAndEndOfInformation) {
    const auto p = parseLzw(lzw({}));
    EXPECT_TRUE(p.ok && p.sawEnd && p.cleanTail);
    EXPECT_TRUE(p.decoded.empty());
}

TEST(TheLzwEncoder, WidensAfterCodes511And1023And2047AndClearsBefore4094) {
    std::mt19937 rng(7);
    Bytes data(30000);
    for (auto& b : data) b = uint8_t(rng() % 256);
    const Bytes coded = lzw(data);
    const auto p = parseLzw(coded);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.sawEnd && p.cleanTail);
    EXPECT_TRUE(p.decoded == data);
    // 30000 random bytes fill the table several times; every Clear comes as the
    // code after the one that would have entered 4094.
    ASSERT_GE(p.clearsAt.size(), 3u);
    for (int at : p.clearsAt) EXPECT_EQ(at, 3838);
}

TEST(TheLzwEncoder, KeepsOneCodeStreamAcrossTheRowsOfAStrip) {
    const Rows rows = photoRows(50, 6, 3, 3);
    Bytes all;
    for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
    auto s = settingsFor(5);
    EXPECT_EQ(encodeOne(s, rows), lzw(all));
}

// A custom strip compressor stands in for the built-in one; rows without bytes
// do not reach it, since a call without bytes means the end of the strip.
std::vector<int> g_calls;
void recordingCompressor(const uint8_t* data, int size, TIEStream& out, void** state,
                         bool* aborting) {
    g_calls.push_back(size);
    DefTIFF_LZWCOMPFUNC(data, size, out, state, aborting);
}

TEST(TheLzwEncoder, GoesThroughTheRecordsStripCompressor) {
    TIOParamsVals params;
    params.TIFF_LZWCompFunc = recordingCompressor;
    auto s = settingsFor(5);
    s.params = &params;
    g_calls.clear();
    const Bytes row(10, 1);
    TIEMemoryStream out;
    bool aborting = false;
    auto enc = IECreateStripEncoder(s, out, &aborting);
    enc->BeginStrip();
    enc->EncodeRow(row.data(), row.size());
    enc->EncodeRow(row.data(), 0);
    enc->EncodeRow(row.data(), row.size());
    enc->FinishStrip();
    EXPECT_EQ(g_calls, (std::vector<int>{10, 10, 0}));
    EXPECT_EQ(out.Data(), lzw(Bytes(20, 1)));
}

// LZW strips that end at every code count up to past the
// first Clear, so that the last code and End of Information fall on each side of
// every width change: one-row strips of r random bytes and a zero tail. One more
// random byte adds one code and the shorter tail takes at most one away, so the
// count moves by at most one from row to row.
TEST(TheLzwEncoder, IsDecodedByLibtiffWhereverTheStreamEnds) {
    const int width = 4300;
    Rows rows;
    std::mt19937 rng(11);
    for (int r = 0; r < width; ++r) {
        Bytes row(size_t(width), 0);
        for (int i = 0; i < r; ++i) row[size_t(i)] = uint8_t(rng());
        rows.push_back(row);
    }
    const auto strips = encode(settingsFor(5), rows, 1).strips;
    Layout l;
    l.width = width;
    l.height = int(rows.size());
    l.compression = COMPRESSION_LZW;
    l.rowsPerStrip = 1;
    expectLibtiffDecodes(l, strips, rows, "lzw-boundaries");
    // libtiff stops reading once it has its bytes and never checks End of
    // Information; our reader of the width schedule does.
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto p = parseLzw(strips[r]);
        ASSERT_TRUE(p.ok && p.sawEnd && p.cleanTail && p.decoded == rows[r]) << r;
    }
}

// Where neither libtiff's compression-ratio check (every 10000 input bytes) nor
// a full table comes into play, the two encoders agree byte for byte.
TEST(TheLzwEncoder, WritesTheSameStripsAsLibtiffForShortStrips) {
    kelvara::test::TempDir dir;
    const Rows rows = photoRows(300, 40, 3, 5);  // 900-byte rows, 10 rows a strip
    Layout l;
    l.width = 300;
    l.height = 40;
    l.samples = 3;
    l.photometric = PHOTOMETRIC_RGB;
    l.compression = COMPRESSION_LZW;
    l.predictor = 2;
    l.rowsPerStrip = 10;
    const auto theirs = libtiffStrips(l, rows, dir.File("libtiff.tif"));
    const auto ours = encode(settingsFor(5), withPredictor(rows, 3), 10).strips;
    ASSERT_EQ(theirs.size(), 4u);
    EXPECT_TRUE(ours == theirs);
}

// ---------------------------------------------------------------------------
// PackBits

TEST(ThePackBitsEncoder, CodesTheKnownRows) {
    struct Case {
        Bytes row;
        Bytes coded;
    };
    Bytes distinct(200);
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = uint8_t(i);
    Bytes distinctCoded{0x7F};
    distinctCoded.insert(distinctCoded.end(), distinct.begin(), distinct.begin() + 128);
    distinctCoded.push_back(0x47);
    distinctCoded.insert(distinctCoded.end(), distinct.begin() + 128, distinct.end());
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x01}, {0x03, 0x00, 0x00, 0x00, 0x01}}, {Bytes(5, 0x07), {0xFC, 0x07}},
        {Bytes(130, 0x55), {0x81, 0x55, 0x01, 0x55, 0x55}},         {distinct, distinctCoded},
        {{1, 2, 2, 2, 2, 3}, {0x00, 1, 0xFD, 2, 0x00, 3}},          {{9}, {0x00, 9}},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeOne(settingsFor(32773), {c.row}), c.coded);
}

TEST(ThePackBitsEncoder, NeverRunsAcrossARowEnd) {
    const Rows rows = {Bytes(3, 0xAA), Bytes(3, 0xAA)};
    EXPECT_EQ(encodeOne(settingsFor(32773), rows),
              (Bytes{0x02, 0xAA, 0xAA, 0xAA, 0x02, 0xAA, 0xAA, 0xAA}));
}

// ---------------------------------------------------------------------------
// Deflate

Bytes inflateAll(const Bytes& in, size_t room = 1 << 20) {
    z_stream z{};
    inflateInit(&z);
    Bytes out(room);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int ret = inflate(&z, Z_FINISH);
    out.resize(ret == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

TEST(TheDeflateEncoder, OpensEachStripAtTheChosenLevelAndEndsItWithAdler32) {
    struct Case {
        int zip;
        uint8_t flagByte;  // second zlib header byte: FLEVEL for level 1, 6, 9
    };
    const Case cases[] = {{0, 0x01}, {1, 0x9C}, {2, 0xDA}, {7, 0x9C}, {-1, 0x9C}};
    const Rows rows = photoRows(120, 30, 3, 9);
    Bytes all;
    for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        auto s = settingsFor(32946);
        s.zipLevel = c.zip;
        const auto strips = encode(s, rows, 15).strips;
        ASSERT_EQ(strips.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const Bytes& z = strips[i];
            ASSERT_GT(z.size(), 6u);
            EXPECT_EQ(z[0], 0x78);
            EXPECT_EQ(z[1], c.flagByte);
            const Bytes part(all.begin() + i * all.size() / 2,
                             all.begin() + (i + 1) * all.size() / 2);
            const uLong a = adler32(adler32(0, nullptr, 0), part.data(), uInt(part.size()));
            EXPECT_EQ(Bytes(z.end() - 4, z.end()),
                      (Bytes{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}));
            EXPECT_TRUE(inflateAll(z) == part);
        }
    }
}

// Debian's libtiff deflates a strip handed over whole with libdeflate; at the
// same level our strips are to be no larger than its.
TEST(TheDeflateEncoder, IsNoLargerThanLibtiffAtTheSameLevel) {
    struct Case {
        int zip;         // our TIFF_ZIPCompression
        int zipQuality;  // libtiff's level for it
    };
    const Case cases[] = {{0, 1}, {1, -1}, {2, 9}};
    const Rows rows = photoRows(640, 400, 3, 17);
    Bytes all;
    for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
    kelvara::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        auto s = settingsFor(32946);
        s.zipLevel = c.zip;
        const Bytes ours = encodeOne(s, rows);
        Layout l;
        l.width = 640;
        l.height = 400;
        l.samples = 3;
        l.photometric = PHOTOMETRIC_RGB;
        l.compression = COMPRESSION_ADOBE_DEFLATE;
        l.rowsPerStrip = 400;
        l.zipQuality = c.zipQuality;
        const auto theirs = libtiffStrips(l, rows, dir.File("libtiff.tif"));
        ASSERT_EQ(theirs.size(), 1u);
        EXPECT_LE(double(ours.size()), 1.01 * double(theirs[0].size()));
        EXPECT_TRUE(inflateAll(ours, all.size()) == all);
    }
}

// The strip is gathered whole whatever size the writer announced: none, its
// own, less (the room then grows, past the 2 MiB where huge pages are asked
// for) or more; strips of 2.4 MB and a short last one.
TEST(TheDeflateEncoder, GathersEachStripWholeWhateverSizeWasAnnounced) {
    const size_t rowsPerStrip = 800;
    const Rows rows = photoRows(1000, 2000, 3, 5);
    const size_t stripBytes = rowsPerStrip * rows[0].size();
    for (size_t announced : {size_t(0), stripBytes, stripBytes / 7, 3 * stripBytes}) {
        SCOPED_TRACE(announced);
        auto s = settingsFor(32946);
        s.stripBytes = announced;
        const auto e = encode(s, rows, rowsPerStrip);
        EXPECT_FALSE(e.aborted);
        ASSERT_EQ(e.strips.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            Bytes expected;
            for (size_t r = i * rowsPerStrip; r < std::min(rows.size(), (i + 1) * rowsPerStrip);
                 ++r)
                expected.insert(expected.end(), rows[r].begin(), rows[r].end());
            EXPECT_TRUE(inflateAll(e.strips[i], stripBytes) == expected) << "strip " << i;
        }
    }
}

// Files are written on several threads at once, each with encoders of its own:
// every thread gets the strips it would get alone.
TEST(TheDeflateEncoder, GivesEachThreadItsOwnStrips) {
    constexpr int kThreads = 4;
    std::vector<Rows> inputs;
    std::vector<std::vector<Bytes>> alone;
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(photoRows(300, 120, 3, unsigned(100 + t)));
        alone.push_back(encode(settingsFor(32946), inputs.back(), 40).strips);
    }
    std::vector<std::vector<Bytes>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TIEMemoryStream out;
            bool aborted = false;
            auto enc = IECreateStripEncoder(settingsFor(32946), out, &aborted);
            for (int round = 0; round < 5; ++round)
                for (size_t first = 0; first < inputs[t].size(); first += 40) {
                    const int64_t start = out.Position();
                    enc->BeginStrip();
                    for (size_t r = first; r < first + 40; ++r)
                        enc->EncodeRow(inputs[t][r].data(), inputs[t][r].size());
                    enc->FinishStrip();
                    if (round == 4)
                        together[t].emplace_back(out.Data().begin() + start,
                                                 out.Data().begin() + out.Position());
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(together[t] == alone[t]) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Every compression through libtiff

TEST(TheStripEncoders, AreDecodedExactlyByLibtiff) {
    struct Case {
        const char* name;
        int compression;
        int samples;
        bool predictor;
    };
    const Case cases[] = {
        {"none-rgb", 1, 3, false},          {"lzw-rgb", 5, 3, false},
        {"lzw-rgb-predictor", 5, 3, true},  {"lzw-gray", 5, 1, false},
        {"lzw-gray-predictor", 5, 1, true}, {"packbits-rgb", 32773, 3, false},
        {"packbits-gray", 32773, 1, false}, {"deflate-rgb", 32946, 3, false},
        {"deflate-gray", 32946, 1, false},
    };
    for (const auto& c : cases) {
        // Big enough for the LZW table to fill and libtiff's checks to run.
        const Rows rows = photoRows(397, 71, c.samples, 21);
        Layout l;
        l.width = 397;
        l.height = 71;
        l.samples = c.samples;
        l.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        l.compression = c.compression;
        l.predictor = c.predictor ? 2 : 1;
        l.rowsPerStrip = 16;
        const Rows input = c.predictor ? withPredictor(rows, c.samples) : rows;
        expectLibtiffDecodes(l, encode(settingsFor(c.compression), input, 16).strips, rows, c.name);
    }
}

struct FaxCase {
    const char* name;
    int compression;
    bool twoDimensional;
};
const FaxCase kFaxCases[] = {
    {"mh", 2, false},
    {"g3-1d", 3, false},
    {"g3-2d", 3, true},
    {"g4", 4, false},
};

TIEStripEncoderSettings faxSettings(const FaxCase& c, int width, int fillOrder) {
    TIEStripEncoderSettings s;
    s.compression = c.compression;
    s.twoDimensional = c.twoDimensional;
    s.width = width;
    s.fillOrder = fillOrder;
    return s;
}

Layout faxLayout(const FaxCase& c, int width, int height, int fillOrder) {
    Layout l;
    l.width = width;
    l.height = height;
    l.bits = 1;
    l.photometric = PHOTOMETRIC_MINISWHITE;
    l.compression = c.compression;
    l.fillOrder = fillOrder;
    l.t4Options = c.twoDimensional ? GROUP3OPT_2DENCODING : 0;
    l.rowsPerStrip = 7;
    return l;
}

TEST(TheCcittEncoders, AreDecodedExactlyByLibtiffInBothFillOrders) {
    for (const int width : {6000, 2483, 1001, 13}) {
        const Rows rows = bilevelPage(width, 30, unsigned(width));
        for (const auto& c : kFaxCases) {
            // libtiff's modified Huffman decoder loses a bit when fewer than 13 bits
            // of a strip remain before its last row, which narrow rows always
            // leave; it fails on its own coding of such a page just the same. The
            // byte comparison with its encoder below judges that case.
            if (c.compression == 2 && width < 16) continue;
            for (const int fillOrder : {1, 2}) {
                const std::string name = std::string(c.name) + "-w" + std::to_string(width) +
                                         "-fo" + std::to_string(fillOrder);
                const auto strips = encode(faxSettings(c, width, fillOrder), rows, 7).strips;
                expectLibtiffDecodes(faxLayout(c, width, int(rows.size()), fillOrder), strips, rows,
                                     name);
            }
        }
    }
}

// Modified Huffman, Group 3 1-D and Group 4 leave the encoder no choices, so our
// strips must equal libtiff's byte for byte. (Its Group 3 2-D codes every K-th
// row one-dimensionally, where we code only a strip's first row so.)
TEST(TheCcittEncoders, WriteTheSameStripsAsLibtiffWhereTheCodingIsFixed) {
    kelvara::test::TempDir dir;
    for (const int width : {6000, 2483, 1001, 13}) {
        const Rows rows = bilevelPage(width, 30, unsigned(width));
        for (const auto& c : kFaxCases) {
            if (c.twoDimensional) continue;
            SCOPED_TRACE(std::string(c.name) + "-w" + std::to_string(width));
            const Layout l = faxLayout(c, width, int(rows.size()), 1);
            const auto theirs = libtiffStrips(l, rows, dir.File("libtiff.tif"));
            const auto ours = encode(faxSettings(c, width, 1), rows, 7).strips;
            ASSERT_EQ(ours.size(), theirs.size());
            for (size_t i = 0; i < ours.size(); ++i) EXPECT_TRUE(ours[i] == theirs[i]) << i;
        }
    }
}

// In the file's sense a 0 bit is white: libtiff's RGBA rendering of a
// WhiteIsZero page we encode shows white where the row has 0 bits.
TEST(TheCcittEncoders, TakeZeroBitsAsWhite) {
    const int width = 16;
    const Rows rows = {packBits1({0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1})};
    for (const auto& c : kFaxCases) {
        SCOPED_TRACE(c.name);
        kelvara::test::TempDir dir;
        Layout l;
        l.width = width;
        l.height = 1;
        l.bits = 1;
        l.photometric = PHOTOMETRIC_MINISWHITE;
        l.compression = c.compression;
        l.t4Options = c.twoDimensional ? GROUP3OPT_2DENCODING : 0;
        l.rowsPerStrip = 1;
        const std::string path = dir.File("page.tif");
        ASSERT_TRUE(writeTiff(path, l, encode(faxSettings(c, width, 1), rows, 1).strips));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(tif);
        std::vector<uint32_t> rgba(width);
        ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, width, 1, rgba.data(), ORIENTATION_TOPLEFT, 0));
        TIFFClose(tif);
        EXPECT_EQ(TIFFGetR(rgba[0]), 255u);
        EXPECT_EQ(TIFFGetR(rgba[4]), 0u);
        EXPECT_EQ(TIFFGetR(rgba[15]), 0u);
    }
}

// Bits of a strip as a string of '0' and '1'.
std::string bitString(const Bytes& b) {
    std::string s;
    for (uint8_t v : b)
        for (int i = 7; i >= 0; --i) s += char('0' + ((v >> i) & 1));
    return s;
}

// The bit after each EOL (at least 11 zeros, then a 1), or '-' at the end of
// the data. No run code holds more than 10 zeros in a row, so this finds EOLs
// only.
std::string bitsAfterEols(const std::string& bits) {
    std::string tags;
    int zeros = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '0') {
            ++zeros;
            continue;
        }
        if (zeros >= 11) tags += i + 1 < bits.size() ? bits[i + 1] : '-';
        zeros = 0;
    }
    return tags;
}

TEST(TheCcittEncoders, FrameRowsAndStripsAsTheirModeRequires) {
    const int width = 301;
    Rows rows = bilevelPage(width, 5, 5);
    rows.resize(10);
    const auto mh = encode(faxSettings(kFaxCases[0], width, 1), rows, 5).strips;
    const auto g3 = encode(faxSettings(kFaxCases[2], width, 1), rows, 5).strips;
    const auto g4 = encode(faxSettings(kFaxCases[3], width, 1), rows, 5).strips;
    ASSERT_EQ(mh.size(), 2u);
    ASSERT_EQ(g3.size(), 2u);
    ASSERT_EQ(g4.size(), 2u);
    for (int s = 0; s < 2; ++s) {
        // Modified Huffman: each row on a byte boundary, so the strip is its rows
        // coded one by one, and no EOL in any row.
        Bytes rowByRow;
        for (int r = 0; r < 5; ++r) {
            const Bytes one = encodeOne(faxSettings(kFaxCases[0], width, 1), {rows[s * 5 + r]});
            EXPECT_EQ(bitsAfterEols(bitString(one)), "");
            rowByRow.insert(rowByRow.end(), one.begin(), one.end());
        }
        EXPECT_EQ(mh[s], rowByRow);
        // Group 3 2-D: an EOL before every row, the tag bit 1 only on the strip's
        // first row, and one more EOL at the end.
        const std::string g3bits = bitString(g3[s]);
        EXPECT_EQ(g3bits.substr(0, 13), "0000000000011");
        const std::string tags = bitsAfterEols(g3bits);
        EXPECT_EQ(tags.substr(0, 5), "10000");
        EXPECT_EQ(tags.size(), 6u);
        // Group 4: the strip ends with two EOLs, then zero bits up to the byte.
        std::string g4bits = bitString(g4[s]);
        const size_t lastOne = g4bits.find_last_of('1');
        EXPECT_GT(lastOne + 8, g4bits.size() - 1);
        g4bits.resize(lastOne + 1);
        ASSERT_GE(g4bits.size(), 24u);
        EXPECT_EQ(g4bits.substr(g4bits.size() - 24), "000000000001000000000001");
        EXPECT_EQ(bitsAfterEols(bitString(g4[s])).size(), 2u);
    }
}

TEST(TheCcittEncoders, ReverseTheBitsOfEveryByteInFillOrder2) {
    const int width = 777;
    const Rows rows = bilevelPage(width, 20, 3);
    auto reversed = [](Bytes b) {
        for (auto& v : b) {
            uint8_t r = 0;
            for (int i = 0; i < 8; ++i)
                if (v & (1 << i)) r |= uint8_t(0x80 >> i);
            v = r;
        }
        return b;
    };
    for (const auto& c : kFaxCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeOne(faxSettings(c, width, 2), rows),
                  reversed(encodeOne(faxSettings(c, width, 1), rows)));
    }
}

// ---------------------------------------------------------------------------
// Short writes

// Takes `room` bytes, then writes short.
class TShortStream final : public TIEStream {
public:
    explicit TShortStream(size_t room) : m_room(room) {}
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void*, size_t count) override {
        const size_t n = std::min(count, m_room);
        if (n < count) ++shortWrites;
        m_room -= n;
        m_written += n;
        return n;
    }
    bool Seek(int64_t) override { return false; }
    int64_t Position() const override { return int64_t(m_written); }
    int64_t Size() const override { return int64_t(m_written); }
    int shortWrites = 0;

private:
    size_t m_room;
    size_t m_written = 0;
};

TEST(TheStripEncoders, SetTheAbortFlagOnAShortWriteAndWriteNothingMore) {
    struct Case {
        const char* name;
        int compression;
        bool twoDimensional;
    };
    const Case cases[] = {{"none", 1, false},        {"lzw", 5, false}, {"packbits", 32773, false},
                          {"deflate", 32946, false}, {"mh", 2, false},  {"g3-1d", 3, false},
                          {"g3-2d", 3, true},        {"g4", 4, false}};
    std::mt19937 rng(1);
    Rows rows(200, Bytes(600));
    for (auto& r : rows)
        for (auto& b : r) b = uint8_t(rng());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIEStripEncoderSettings s;
        s.compression = c.compression;
        s.twoDimensional = c.twoDimensional;
        s.width = 600 * 8;
        TShortStream out(1000);
        bool aborting = false;
        auto enc = IECreateStripEncoder(s, out, &aborting);
        enc->BeginStrip();
        for (const auto& r : rows) enc->EncodeRow(r.data(), r.size());
        enc->FinishStrip();
        EXPECT_TRUE(aborting);
        EXPECT_EQ(out.Position(), 1000);
        // The one short write, and nothing after it.
        EXPECT_EQ(out.shortWrites, 1);
    }
}

}  // namespace
