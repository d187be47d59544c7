#include "writers/tiff_entries.h"

#include <algorithm>
#include <cstring>

#include "imaging/ie_stream.h"
#include "writers/exif_writer.h"

bool IESafeStreamWrite(TIEStream& stream, const void* data, size_t size, bool* aborting) {
    if (size == 0) return true;
    if (stream.Write(data, size) == size) return true;
    if (aborting) *aborting = true;
    return false;
}

void TIETIFFEntryList::Write(const void* data, size_t size) {
    IESafeStreamWrite(m_stream, data, size, m_aborting);
}

uint32_t TIETIFFEntryList::Offset() {
    const int64_t off = m_stream.Position() - m_base;
    if (off < 0 || off > int64_t(UINT32_MAX)) {
        if (m_aborting) *m_aborting = true;
        return 0;
    }
    return uint32_t(off);
}

void TIETIFFEntryList::AlignEven() {
    if (Offset() & 1) {
        const uint8_t zero = 0;
        Write(&zero, 1);
    }
}

const TIETIFFEntry* TIETIFFEntryList::Find(uint16_t tag) const {
    for (const TIETIFFEntry& e : m_entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

void TIETIFFEntryList::Add(uint16_t tag, uint16_t type, uint32_t count, const void* data,
                           size_t size) {
    TIETIFFEntry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    if (size <= 4) {
        if (size) std::memcpy(e.value, data, size);
    } else {
        AlignEven();
        ietiff::StoreLE32(e.value, Offset());
        Write(data, size);
    }
    for (TIETIFFEntry& old : m_entries)
        if (old.tag == tag) {
            old = e;
            return;
        }
    m_entries.push_back(e);
}

void TIETIFFEntryList::AddShorts(uint16_t tag, const uint16_t* v, size_t n) {
    std::vector<uint8_t> b(2 * n);
    for (size_t i = 0; i < n; ++i) ietiff::StoreLE16(&b[2 * i], v[i]);
    Add(tag, ietiff::kShort, uint32_t(n), b.data(), b.size());
}

void TIETIFFEntryList::AddLongs(uint16_t tag, const uint32_t* v, size_t n) {
    std::vector<uint8_t> b(4 * n);
    for (size_t i = 0; i < n; ++i) ietiff::StoreLE32(&b[4 * i], v[i]);
    Add(tag, ietiff::kLong, uint32_t(n), b.data(), b.size());
}

void TIETIFFEntryList::AddRationals(uint16_t tag, uint16_t type, const uint32_t* pairs, size_t n) {
    std::vector<uint8_t> b(8 * n);
    for (size_t i = 0; i < 2 * n; ++i) ietiff::StoreLE32(&b[4 * i], pairs[i]);
    Add(tag, type, uint32_t(n), b.data(), b.size());
}

void TIETIFFEntryList::AddDoubles(uint16_t tag, const double* v, size_t n, uint16_t type) {
    std::vector<uint32_t> pairs(2 * n);
    for (size_t i = 0; i < n; ++i) {
        if (type == ietiff::kSRational) {
            int32_t num, den;
            IEDoubleToRational(v[i], num, den);
            pairs[2 * i] = uint32_t(num);
            pairs[2 * i + 1] = uint32_t(den);
        } else {
            IEDoubleToUnsignedRational(v[i], pairs[2 * i], pairs[2 * i + 1]);
        }
    }
    AddRationals(tag, type, pairs.data(), n);
}

void TIETIFFEntryList::AddAscii(uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    // TIFF ends every ASCII value with a zero byte, and readers such as libtiff
    // complain of one without. A text of up to 4 bytes that ends with one (read
    // so from an entry, which keeps all its bytes) stands as it is; any other
    // gets one, which a reader of an out-of-line text drops again. c_str()
    // carries the terminating zero.
    const size_t size = text.back() == '\0' && text.size() <= 4 ? text.size() : text.size() + 1;
    Add(tag, ietiff::kAscii, uint32_t(size), text.c_str(), size);
}

void TIETIFFEntryList::AddShortAscii(uint16_t tag, const std::string& text) {
    // Out of line, a text is read back with one trailing zero dropped: it gets
    // that zero, so that it comes back whole.
    const size_t size = text.size() <= 4 ? text.size() : text.size() + 1;
    Add(tag, ietiff::kAscii, uint32_t(size), text.c_str(), size);
}

void TIETIFFEntryList::AddUcs2(uint16_t tag, const std::u16string& text) {
    if (text.empty()) return;
    std::vector<uint8_t> b(2 * text.size() + 2, 0);
    for (size_t i = 0; i < text.size(); ++i) ietiff::StoreLE16(&b[2 * i], uint16_t(text[i]));
    Add(tag, ietiff::kByte, uint32_t(b.size()), b.data(), b.size());
}

uint32_t TIETIFFEntryList::WriteDirectory(uint32_t nextOffset) {
    AlignEven();
    const uint32_t at = Offset();
    // TIFF wants the entries in ascending tag order.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const TIETIFFEntry& a, const TIETIFFEntry& b) { return a.tag < b.tag; });
    const size_t n = std::min<size_t>(m_entries.size(), 0xFFFF);
    std::vector<uint8_t> b(2 + 12 * n + 4);
    ietiff::StoreLE16(b.data(), uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
        const TIETIFFEntry& e = m_entries[i];
        uint8_t* p = &b[2 + 12 * i];
        ietiff::StoreLE16(p, e.tag);
        ietiff::StoreLE16(p + 2, e.type);
        ietiff::StoreLE32(p + 4, e.count);
        std::memcpy(p + 8, e.value, 4);
    }
    ietiff::StoreLE32(&b[2 + 12 * n], nextOffset);
    Write(b.data(), b.size());
    m_entries.clear();
    return at;
}
