// Hand-made TIFF structures for the metadata tests: any byte order, directory
// chain, sub-directory pointer or out-of-line value, including ones that point
// where no honest writer would.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::test {

// Little-endian values read back out of written bytes; out of range throws.
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(Le16(b, at)) | (uint32_t(Le16(b, at + 2)) << 16);
}

struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;  // in the structure's byte order
    int directory = -1;          // >= 0: the field holds that directory's offset
    int blob = -1;               // >= 0: the field holds that blob's offset
    int64_t field = -1;          // >= 0: the field holds exactly this number
};

struct TiffDirectory {
    std::vector<TiffEntry> entries;
    int next = -1;         // directory linked after this one
    int64_t nextRaw = -1;  // >= 0: the link holds exactly this number
};

class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : m_big(bigEndian) {}

    bool BigEndian() const { return m_big; }
    // Directory 0 is the one the header points to.
    int AddDirectory() {
        m_dirs.emplace_back();
        return int(m_dirs.size()) - 1;
    }
    TiffDirectory& Dir(int i) { return m_dirs.at(size_t(i)); }
    int AddBlob(std::vector<uint8_t> bytes) {
        m_blobs.push_back(std::move(bytes));
        return int(m_blobs.size()) - 1;
    }
    void Add(int dir, TiffEntry e) { Dir(dir).entries.push_back(std::move(e)); }

    // Values in the builder's byte order.
    std::vector<uint8_t> U16s(const std::vector<uint32_t>& v) const {
        std::vector<uint8_t> b;
        for (uint32_t x : v) put(b, x, 2);
        return b;
    }
    std::vector<uint8_t> U32s(const std::vector<uint32_t>& v) const {
        std::vector<uint8_t> b;
        for (uint32_t x : v) put(b, x, 4);
        return b;
    }

    TiffEntry Short(uint16_t tag, const std::vector<uint32_t>& v) const {
        return {tag, 3, uint32_t(v.size()), U16s(v)};
    }
    TiffEntry Long(uint16_t tag, const std::vector<uint32_t>& v) const {
        return {tag, 4, uint32_t(v.size()), U32s(v)};
    }
    TiffEntry Byte(uint16_t tag, const std::vector<uint8_t>& v, uint16_t type = 1) const {
        return {tag, type, uint32_t(v.size()), v};
    }
    // ASCII with its terminating zero, as cameras write it.
    TiffEntry Ascii(uint16_t tag, const std::string& text) const {
        std::vector<uint8_t> b(text.begin(), text.end());
        b.push_back(0);
        return {tag, 2, uint32_t(b.size()), b};
    }
    TiffEntry Rational(uint16_t tag, const std::vector<std::pair<int64_t, int64_t>>& v,
                       uint16_t type = 5) const {
        std::vector<uint8_t> b;
        for (auto [n, d] : v) {
            put(b, uint32_t(n), 4);
            put(b, uint32_t(d), 4);
        }
        return {tag, type, uint32_t(v.size()), b};
    }
    // UCS-2 text in the builder's byte order with a final zero unit (XP tags).
    TiffEntry Ucs2(uint16_t tag, const std::u16string& text) const {
        std::vector<uint8_t> b;
        for (char16_t c : text) put(b, c, 2);
        put(b, 0, 2);
        return {tag, 1, uint32_t(b.size()), b};
    }
    TiffEntry Pointer(uint16_t tag, int directory) const {
        TiffEntry e{tag, 4, 1, {}};
        e.directory = directory;
        return e;
    }
    TiffEntry BlobOffset(uint16_t tag, int blob) const {
        TiffEntry e{tag, 4, 1, {}};
        e.blob = blob;
        return e;
    }
    TiffEntry Raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) const {
        TiffEntry e{tag, type, count, {}};
        e.field = field;
        return e;
    }

    // An uncompressed 8-bit RGB image of one colour as the directory's strip.
    void AddRgbImage(int dir, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {r, g, b});
        const int strip = AddBlob(pixels);
        Add(dir, Long(256, {uint32_t(w)}));
        Add(dir, Long(257, {uint32_t(h)}));
        Add(dir, Short(258, {8, 8, 8}));
        Add(dir, Short(259, {1}));
        Add(dir, Short(262, {2}));
        Add(dir, BlobOffset(273, strip));
        Add(dir, Short(277, {3}));
        Add(dir, Long(278, {uint32_t(h)}));
        Add(dir, Long(279, {uint32_t(pixels.size())}));
    }

    // Entries in ascending tag order, as TIFF wants them (Build keeps the order
    // it is given, so that tests can also write them out of order).
    void SortEntries() {
        for (TiffDirectory& d : m_dirs)
            std::stable_sort(d.entries.begin(), d.entries.end(),
                             [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    }

    // The structure, preceded by `prefix` (so that its base is prefix.size()),
    // with the given magic number.
    std::vector<uint8_t> Build(const std::vector<uint8_t>& prefix = {}, uint16_t magic = 42) {
        std::vector<uint8_t> out;  // relative to the base
        out.resize(8);
        out[0] = out[1] = m_big ? 'M' : 'I';
        // Blobs first (their offsets are needed by the entries), then every
        // directory's out-of-line values, then the directories themselves.
        std::vector<uint32_t> blobAt;
        for (const auto& b : m_blobs) {
            align(out);
            blobAt.push_back(uint32_t(out.size()));
            out.insert(out.end(), b.begin(), b.end());
        }
        std::vector<std::vector<uint32_t>> valueAt(m_dirs.size());
        for (size_t d = 0; d < m_dirs.size(); ++d)
            for (const TiffEntry& e : m_dirs[d].entries) {
                uint32_t at = 0;
                if (e.value.size() > 4) {
                    align(out);
                    at = uint32_t(out.size());
                    out.insert(out.end(), e.value.begin(), e.value.end());
                }
                valueAt[d].push_back(at);
            }
        std::vector<uint32_t> dirAt(m_dirs.size());
        for (size_t d = 0; d < m_dirs.size(); ++d) {
            align(out);
            dirAt[d] = uint32_t(out.size());
            out.resize(out.size() + 2 + 12 * m_dirs[d].entries.size() + 4);
        }
        for (size_t d = 0; d < m_dirs.size(); ++d) {
            size_t at = dirAt[d];
            set(out, at, uint32_t(m_dirs[d].entries.size()), 2);
            at += 2;
            for (size_t i = 0; i < m_dirs[d].entries.size(); ++i, at += 12) {
                const TiffEntry& e = m_dirs[d].entries[i];
                set(out, at, e.tag, 2);
                set(out, at + 2, e.type, 2);
                set(out, at + 4, e.count, 4);
                if (e.field >= 0)
                    set(out, at + 8, uint32_t(e.field), 4);
                else if (e.directory >= 0)
                    set(out, at + 8, dirAt[size_t(e.directory)], 4);
                else if (e.blob >= 0)
                    set(out, at + 8, blobAt[size_t(e.blob)], 4);
                else if (e.value.size() > 4)
                    set(out, at + 8, valueAt[d][i], 4);
                else
                    std::memcpy(out.data() + at + 8, e.value.data(), e.value.size());
            }
            const TiffDirectory& dir = m_dirs[d];
            set(out, at,
                dir.nextRaw >= 0 ? uint32_t(dir.nextRaw)
                : dir.next >= 0  ? dirAt[size_t(dir.next)]
                                 : 0,
                4);
        }
        set(out, 2, magic, 2);
        set(out, 4, m_dirs.empty() ? 0 : dirAt[0], 4);
        std::vector<uint8_t> file = prefix;
        file.insert(file.end(), out.begin(), out.end());
        return file;
    }

private:
    void put(std::vector<uint8_t>& b, uint32_t v, int n) const {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * (m_big ? n - 1 - i : i))));
    }
    void set(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) const {
        for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (m_big ? n - 1 - i : i)));
    }
    static void align(std::vector<uint8_t>& b) {
        if (b.size() % 2) b.push_back(0);
    }

    bool m_big;
    std::vector<TiffDirectory> m_dirs;
    std::vector<std::vector<uint8_t>> m_blobs;
};

// A baseline JPEG of w x h from libjpeg (quality 90), whose rows
// fillRow(y, row) writes as R, G, B bytes.
template <typename FillRow>
std::vector<uint8_t> EncodeJpegRows(int w, int h, FillRow fillRow) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    while (c.next_scanline < c.image_height) {
        fillRow(int(c.next_scanline), row.data());
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

// A baseline JPEG of one colour, w x h; with noise, each sample varies by up
// to that much around the colour, as in a photograph.
inline std::vector<uint8_t> EncodeJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b,
                                       int noise = 0) {
    uint32_t seed = 12345;
    auto vary = [&](uint8_t v) {
        if (noise <= 0) return v;
        seed = seed * 1103515245u + 12345u;
        const int d = int(seed >> 16) % (2 * noise + 1) - noise;
        return uint8_t(std::clamp(int(v) + d, 0, 255));
    };
    return EncodeJpegRows(w, h, [&](int, uint8_t* row) {
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = vary(r);
            row[size_t(x) * 3 + 1] = vary(g);
            row[size_t(x) * 3 + 2] = vary(b);
        }
    });
}

}  // namespace kelvara::test
