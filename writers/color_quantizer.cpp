/*
 * Reduces an image to a palette of 2 to 256 colours and maps its pixels to palette indexes. The
 * constructor scans the pixels and settles on a gray ramp, the image's own palette or colours, or
 * a median cut over a histogram of 32768 colour cells. The choice is left behind in m_gray,
 * m_exactKeys or m_inverse, which IndexOf and mapBgrRow test in that order before falling back to
 * a search of the palette. For palette images the constructor also fills m_indexLut, so MapRow
 * needs just one table read per pixel.
 */
#include "writers/color_quantizer.h"

#include <algorithm>
#include <cstring>

namespace {

// Keys use only the low 24 bits, so this value can never be a colour; white is 0x00FFFFFF.
constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;
constexpr size_t kExactSlots = 1024;  // a power of two, over four times 257 keys

uint32_t keyOf(int r, int g, int b) {
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
uint32_t cellOf(int r, int g, int b) {
    // Keeps the top five bits of each channel, red highest. For r=200, g=100, b=50 the parts are
    // 25, 12 and 6, giving 25 * 1024 + 12 * 32 + 6 = 25990.
    return (uint32_t(r >> 3) << 10) | (uint32_t(g >> 3) << 5) | uint32_t(b >> 3);
}
size_t slotOf(uint32_t key) {
    // Multiplicative hashing: the product wraps modulo 2^32 and its top ten bits pick the slot.
    // The shift by 22 belongs to a table of 1024 slots, so the two must change together.
    return (key * 2654435761u) >> 22 & (kExactSlots - 1);
}

// Row y of any image as B, G, R bytes: the row itself for ie24RGB.
const uint8_t* bgrRow(const TIEBitmap& image, int y, std::vector<uint8_t>& tmp) {
    if (image.PixelFormat() == ie24RGB) return image.Scanline(y);
    tmp.resize(size_t(image.Width()) * 3);
    for (int x = 0; x < image.Width(); ++x) {
        const TRGB c = image.GetPixelRGB(x, y);
        tmp[3 * size_t(x)] = c.b;
        tmp[3 * size_t(x) + 1] = c.g;
        tmp[3 * size_t(x) + 2] = c.r;
    }
    return tmp.data();
}

struct Box {
    int lo[3], hi[3];  // inclusive 5-bit cell bounds, in the order r, g, b
    uint64_t count = 0;
};

int cellIndex(const int c[3]) {
    return (c[0] << 10) | (c[1] << 5) | c[2];
}

// Shrinks the box to the cells that hold pixels and counts them.
void shrink(Box& box, const std::vector<uint32_t>& counts) {
    // The bounds start inverted so that the first occupied cell sets both ends on every axis.
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    uint64_t n = 0;
    int c[3];
    for (c[0] = box.lo[0]; c[0] <= box.hi[0]; ++c[0])
        for (c[1] = box.lo[1]; c[1] <= box.hi[1]; ++c[1])
            for (c[2] = box.lo[2]; c[2] <= box.hi[2]; ++c[2]) {
                const uint32_t k = counts[size_t(cellIndex(c))];
                if (!k) continue;
                n += k;
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], c[a]);
                    hi[a] = std::max(hi[a], c[a]);
                }
            }
    box.count = n;
    // With no pixels found the local bounds are still inverted, so the box keeps its old ones.
    if (n == 0) return;
    std::copy(lo, lo + 3, box.lo);
    std::copy(hi, hi + 3, box.hi);
}

}  // namespace

TIEQuantizer::TIEQuantizer(const TIEBitmap& image, int colours)
    : m_colours(std::clamp(colours, 2, 256)) {
    m_palette.assign(size_t(m_colours), TRGB{});
    const TIEPixelFormat pf = image.PixelFormat();
    // These need no scan of the pixels: gray formats get the ramp whatever levels they hold, and
    // an empty image gets it as a default.
    if (image.IsEmpty() || pf == ie8g || pf == ie16g) {
        buildGray();
        return;
    }

    if (pf == ie8p) {
        // Work on the palette entries the pixels use rather than on the pixels.
        m_isPaletteImage = true;
        uint64_t used[256] = {};
        for (int y = 0; y < image.Height(); ++y) {
            const uint8_t* row = image.Scanline(y);
            for (int x = 0; x < image.Width(); ++x) ++used[row[x]];
        }
        const auto& pal = image.Palette();
        TRGB col[256];
        bool allGray = true;
        int maxUsed = 0;
        for (int i = 0; i < 256; ++i) {
            const uint8_t v = uint8_t(i);
            // Pixels may use indexes past the end of a short palette; those count as the gray
            // level equal to the index.
            col[i] = size_t(i) < pal.size() ? pal[size_t(i)] : TRGB{v, v, v};
            // Only entries that some pixel uses decide the outcome, so an unused red entry does
            // not stop an image from counting as gray.
            if (!used[i]) continue;
            maxUsed = i;
            if (col[i].r != col[i].g || col[i].g != col[i].b) allGray = false;
        }
        if (allGray) {
            buildGray();
            for (int i = 0; i < 256; ++i) m_indexLut[i] = uint8_t(grayIndex(col[i].r));
            return;
        }
        if (maxUsed < m_colours) {
            // The image's own indexes fit: keep them and its palette.
            for (int i = 0; i < m_colours; ++i) m_palette[size_t(i)] = col[i];
            // Indexes beyond the new palette are not used by this image, but they are clamped so
            // that the table never yields an index out of range. With 16 colours, index 20 gives
            // 15.
            for (int i = 0; i < 256; ++i) m_indexLut[i] = uint8_t(std::min(i, m_colours - 1));
            m_exact = true;
            return;
        }
        std::vector<uint32_t> distinct;
        std::vector<uint32_t> counts(32768, 0);
        std::vector<uint64_t> sums(3 * 32768, 0);
        for (int i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const uint32_t k = keyOf(col[i].r, col[i].g, col[i].b);
            if (std::find(distinct.begin(), distinct.end(), k) == distinct.end())
                distinct.push_back(k);
            const uint32_t cell = cellOf(col[i].r, col[i].g, col[i].b);
            // Capping each weight at 16777215 keeps the 32-bit cell count from overflowing even if
            // all 256 entries fall into one cell: 256 * 16777215 is still below 2^32.
            const uint32_t w = uint32_t(std::min<uint64_t>(used[i], UINT32_MAX / 256));
            counts[cell] += w;
            sums[3 * cell] += uint64_t(col[i].r) * w;
            sums[3 * cell + 1] += uint64_t(col[i].g) * w;
            sums[3 * cell + 2] += uint64_t(col[i].b) * w;
        }
        if (distinct.size() <= size_t(m_colours))
            buildFromColours(distinct);
        else
            buildMedianCut(counts, sums);
        // This must follow the build, as IndexOf reads the tables just made. Unused entries get an
        // index too, so the table is complete.
        for (int i = 0; i < 256; ++i) m_indexLut[i] = uint8_t(IndexOf(col[i]));
        return;
    }

    // Colour pixels: one pass finds whether they are all gray, the distinct
    // colours up to one more than the palette holds, and a 5-5-5 histogram.
    bool gray = true;
    bool tooMany = false;
    std::vector<uint32_t> slots(kExactSlots, kEmptyKey);
    std::vector<uint32_t> distinct;
    std::vector<uint32_t> counts(32768, 0);
    std::vector<uint64_t> sums(3 * 32768, 0);
    std::vector<uint8_t> tmp;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = bgrRow(image, y, tmp);
        // Remembers the previous pixel's colour so that runs of one colour skip the hash table.
        // The empty key matches no pixel, so the first one in a row is looked up.
        uint32_t lastKey = kEmptyKey;
        for (int x = 0; x < image.Width(); ++x, p += 3) {
            const int b = p[0], g = p[1], r = p[2];
            if (r != g || g != b) gray = false;
            const uint32_t cell = cellOf(r, g, b);
            ++counts[cell];
            sums[3 * cell] += uint32_t(r);
            sums[3 * cell + 1] += uint32_t(g);
            sums[3 * cell + 2] += uint32_t(b);
            // Once there are too many colours, only the gray test and the histogram still matter,
            // and both were updated above.
            if (tooMany) continue;
            const uint32_t k = keyOf(r, g, b);
            if (k == lastKey) continue;
            lastKey = k;
            size_t s = slotOf(k);
            while (slots[s] != kEmptyKey && slots[s] != k) s = (s + 1) & (kExactSlots - 1);
            if (slots[s] == k) continue;
            // The colour that would exceed the palette is not stored: with 16 colours, the 17th
            // distinct one sets the flag. So the table holds at most 256 keys and probing always
            // meets an empty slot.
            if (distinct.size() == size_t(m_colours)) {
                tooMany = true;
                continue;
            }
            slots[s] = k;
            distinct.push_back(k);
        }
    }
    // Gray is tested first, so a gray image gets the ramp even when its few levels would fit the
    // palette exactly.
    if (gray)
        buildGray();
    else if (!tooMany)
        buildFromColours(distinct);
    else
        buildMedianCut(counts, sums);
}

void TIEQuantizer::buildGray() {
    m_gray = true;
    // With 256 entries the ramp is the identity, (i * 255 + 127) / 255 = i, so every 8-bit level
    // is present.
    m_exact = m_colours == 256;
    for (int i = 0; i < m_colours; ++i) {
        // Spreads 0 to 255 evenly with rounding: 4 colours give 0, 85, 170 and 255. The
        // constructor's clamp to at least 2 colours keeps the divisor above zero.
        const uint8_t v = uint8_t((i * 255 + (m_colours - 1) / 2) / (m_colours - 1));
        m_palette[size_t(i)] = TRGB{v, v, v};
    }
}

// Needs at most m_colours distinct keys, since they are written straight into the palette. Sorting
// orders the entries by red, then green, then blue, so the palette depends on the set of colours
// and not on the order in which the scan met them.
void TIEQuantizer::buildFromColours(const std::vector<uint32_t>& distinct) {
    std::vector<uint32_t> keys(distinct);
    std::sort(keys.begin(), keys.end());
    m_exactKeys.assign(kExactSlots, kEmptyKey);
    m_exactIndex.assign(kExactSlots, 0);
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint32_t k = keys[i];
        // TRGB is filled blue first, and blue is the key's lowest byte.
        m_palette[i] = TRGB{uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)};
        size_t s = slotOf(k);
        while (m_exactKeys[s] != kEmptyKey) s = (s + 1) & (kExactSlots - 1);
        m_exactKeys[s] = k;
        m_exactIndex[s] = uint8_t(i);
    }
    m_exact = true;
}

// Repeatedly splits a box of histogram cells until there are enough boxes or none can be split,
// then makes each box's mean colour a palette entry. Finally it fills m_inverse, so that mapping a
// pixel later takes one lookup by cell.
void TIEQuantizer::buildMedianCut(const std::vector<uint32_t>& counts,
                                  const std::vector<uint64_t>& sums) {
    std::vector<Box> boxes(1);
    boxes[0] = Box{{0, 0, 0}, {31, 31, 31}, 0};
    shrink(boxes[0], counts);
    while (boxes.size() < size_t(m_colours)) {
        // Split the most populated box that spans more than one cell.
        int pick = -1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            // Boxes are always shrunk first, so a span of more than one cell means occupied cells
            // at both ends.
            const bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
            if (splittable && (pick < 0 || b.count > boxes[size_t(pick)].count)) pick = int(i);
        }
        // All boxes are down to a single cell. This happens when the image occupies fewer cells
        // than the palette has entries, as one cell can cover up to 512 colours.
        if (pick < 0) break;
        Box box = boxes[size_t(pick)];
        int axis = 0;
        // The longest side is cut; on a tie red goes before green and green before blue.
        for (int a = 1; a < 3; ++a)
            if (box.hi[a] - box.lo[a] > box.hi[axis] - box.lo[axis]) axis = a;
        // Pixel count per slice along the axis, then the median slice.
        uint64_t slice[32] = {};
        int c[3];
        for (c[0] = box.lo[0]; c[0] <= box.hi[0]; ++c[0])
            for (c[1] = box.lo[1]; c[1] <= box.hi[1]; ++c[1])
                for (c[2] = box.lo[2]; c[2] <= box.hi[2]; ++c[2])
                    slice[c[axis]] += counts[size_t(cellIndex(c))];
        uint64_t acc = 0;
        int cut = box.lo[axis];
        // Stops at the first slice where half the pixels are reached, and always before the last
        // slice, so both halves keep pixels. Slices of 10, 20 and 70 pixels reach only 30 of 100
        // by the second, so the cut falls after it and the third forms the other half.
        for (int v = box.lo[axis]; v < box.hi[axis]; ++v) {
            acc += slice[v];
            cut = v;
            if (2 * acc >= box.count) break;
        }
        Box a = box, b = box;
        a.hi[axis] = cut;
        b.lo[axis] = cut + 1;
        shrink(a, counts);
        shrink(b, counts);
        boxes[size_t(pick)] = a;
        boxes.push_back(b);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& box = boxes[i];
        uint64_t n = 0, s[3] = {0, 0, 0};
        int c[3];
        for (c[0] = box.lo[0]; c[0] <= box.hi[0]; ++c[0])
            for (c[1] = box.lo[1]; c[1] <= box.hi[1]; ++c[1])
                for (c[2] = box.lo[2]; c[2] <= box.hi[2]; ++c[2]) {
                    const size_t cell = size_t(cellIndex(c));
                    n += counts[cell];
                    for (int k = 0; k < 3; ++k) s[k] += sums[3 * cell + size_t(k)];
                }
        if (!n) continue;
        // Uses the true channel sums, not cell centres, so the entry is the real mean of the box's
        // pixels; adding n / 2 rounds to nearest.
        m_palette[i] = TRGB{uint8_t((s[2] + n / 2) / n), uint8_t((s[1] + n / 2) / n),
                            uint8_t((s[0] + n / 2) / n)};
    }
    // Drops the entries without a box while nearest runs below; otherwise dark cells could be
    // matched to unused black ones.
    m_palette.resize(boxes.size());
    // The nearest entry for every cell: from the mean of its pixels where it
    // has any, from its centre otherwise.
    m_inverse.assign(32768, 0);
    for (uint32_t cell = 0; cell < 32768; ++cell) {
        int r, g, b;
        if (const uint64_t n = counts[cell]) {
            r = int((sums[3 * cell] + n / 2) / n);
            g = int((sums[3 * cell + 1] + n / 2) / n);
            b = int((sums[3 * cell + 2] + n / 2) / n);
        } else {
            // The centre is the cell's lowest value plus 4: component 10 covers 80 to 87 and gives
            // 84.
            r = int((cell >> 10) << 3 | 4);
            g = int(((cell >> 5) & 31) << 3 | 4);
            b = int((cell & 31) << 3 | 4);
        }
        m_inverse[cell] = uint8_t(nearest(r, g, b));
    }
    // Restores the promised palette size with black entries. They get no pixels, because m_inverse
    // was filled before they came back.
    m_palette.resize(size_t(m_colours), TRGB{});
    m_exact = false;
}

int TIEQuantizer::nearest(int r, int g, int b) const {
    int best = 0;
    int bestDist = 1 << 30;
    for (size_t i = 0; i < m_palette.size(); ++i) {
        const TRGB& p = m_palette[i];
        const int dr = r - p.r, dg = g - p.g, db = b - p.b;
        // Squared distance with green weighted most and blue least. The largest possible value, 9
        // * 255 * 255 = 585225, stays well below the starting bound, and equal distances keep the
        // lower index.
        const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
        }
    }
    return best;
}

// Probes from the same slot and with the same step as buildFromColours, so the first empty slot
// proves the key absent. The tables must have been built: callers check that m_exactKeys is not
// empty.
int TIEQuantizer::exactLookup(uint32_t key) const {
    size_t s = slotOf(key);
    while (m_exactKeys[s] != kEmptyKey) {
        if (m_exactKeys[s] == key) return m_exactIndex[s];
        s = (s + 1) & (kExactSlots - 1);
    }
    return -1;
}

int TIEQuantizer::IndexOf(TRGB c) const {
    if (m_gray) return grayIndex(IELuminance(c.r, c.g, c.b));
    if (!m_exactKeys.empty()) {
        const int i = exactLookup(keyOf(c.r, c.g, c.b));
        if (i >= 0) return i;
    }
    if (!m_inverse.empty()) return m_inverse[cellOf(c.r, c.g, c.b)];
    // Reached when the image's own palette was kept, which builds no lookup table, or when an
    // exact palette lacks this colour.
    return nearest(c.r, c.g, c.b);
}

// Makes the same choices as IndexOf, but tests the mode once per row instead of once per pixel; a
// change to one must be made in the other. The bytes come as B, G, R, so p[2] is red.
void TIEQuantizer::mapBgrRow(const uint8_t* p, int width, uint8_t* out) const {
    if (m_gray) {
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = uint8_t(grayIndex(IELuminance(p[2], p[1], p[0])));
    } else if (!m_exactKeys.empty()) {
        for (int x = 0; x < width; ++x, p += 3) {
            const int i = exactLookup(keyOf(p[2], p[1], p[0]));
            out[x] = uint8_t(i >= 0 ? i : nearest(p[2], p[1], p[0]));
        }
    } else if (!m_inverse.empty()) {
        for (int x = 0; x < width; ++x, p += 3) out[x] = m_inverse[cellOf(p[2], p[1], p[0])];
    } else {
        for (int x = 0; x < width; ++x, p += 3) out[x] = uint8_t(nearest(p[2], p[1], p[0]));
    }
}

void TIEQuantizer::MapRow(const TIEBitmap& image, int y, uint8_t* out) const {
    const int w = image.Width();
    switch (image.PixelFormat()) {
        case ie8p: {
            const uint8_t* row = image.Scanline(y);
            // The table is tied to the palette of the image given to the constructor, which is why
            // rows must come from an image with that same palette.
            if (m_isPaletteImage) {
                for (int x = 0; x < w; ++x) out[x] = m_indexLut[row[x]];
            } else {
                for (int x = 0; x < w; ++x) out[x] = uint8_t(IndexOf(image.GetPixelRGB(x, y)));
            }
            return;
        }
        case ie8g: {
            const uint8_t* row = image.Scanline(y);
            for (int x = 0; x < w; ++x)
                out[x] = uint8_t(m_gray ? grayIndex(row[x]) : IndexOf({row[x], row[x], row[x]}));
            return;
        }
        default: {
            // Serves colour rows and 16-bit gray alike, as bgrRow converts whatever is not already
            // ie24RGB. The buffer lives until mapBgrRow has finished with the row.
            std::vector<uint8_t> tmp;
            mapBgrRow(bgrRow(image, y, tmp), w, out);
        }
    }
}
