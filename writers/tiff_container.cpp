#include "writers/tiff_container.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "imaging/ie_stream.h"

bool IESafeStreamWrite(TIEStream& stream, const void* data, size_t size, bool* aborting) {
    if (size == 0) return true;
    if (stream.Write(data, size) == size) return true;
    if (aborting) *aborting = true;
    return false;
}

void IEDoubleToRational(double value, int32_t& numerator, int32_t& denominator) {
    // Not a number has no fraction; write it as zero rather than a zero
    // denominator, which many readers stumble over.
    if (std::isnan(value)) {
        numerator = 0;
        denominator = 1000000;
        return;
    }
    int32_t d = 1000000;
    // Shrink the denominator while the numerator would not fit in 32 bits. It
    // never goes below 1, so huge and infinite values saturate below instead of
    // dividing by zero.
    if (value > 0) {
        while (d > 1 && double(d) * value > 2147483640.0) d /= 10;
    } else {
        while (d > 1 && double(d) * value < -2147483648.0) d /= 10;
    }
    double n = std::nearbyint(double(d) * value);  // the default mode rounds ties to even
    if (n > 2147483647.0) n = 2147483647.0;
    if (n < -2147483648.0) n = -2147483648.0;
    numerator = int32_t(n);
    denominator = d;
}

void IEDoubleToUnsignedRational(double value, uint32_t& numerator, uint32_t& denominator) {
    int32_t n, d;
    IEDoubleToRational(value, n, d);
    numerator = uint32_t(n);
    denominator = uint32_t(d);
    // Past the signed range the denominator is already 1: the unsigned range
    // goes on to 4294967295, which cameras write for an infinite distance.
    if (d == 1 && value > 2147483647.0)
        numerator = value >= 4294967295.0 ? UINT32_MAX : uint32_t(std::nearbyint(value));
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
    m_linkAt = m_base + int64_t(at) + int64_t(2 + 12 * n);
    Write(b.data(), b.size());
    m_entries.clear();
    return at;
}

TIETIFFChain::TIETIFFChain(TIEStream& stream, bool* aborting)
    : m_stream(stream), m_base(stream.Position()), m_aborting(aborting) {}

void TIETIFFChain::Create() {
    const uint8_t placeholder[8] = {};
    IESafeStreamWrite(m_stream, placeholder, 8, m_aborting);
    m_headerPending = true;
    m_linkAt = m_base + 4;
    m_next = 0;
}

int TIETIFFChain::Open(size_t index) {
    uint8_t head[8];
    if (m_stream.Read(head, 8) != 8 || head[0] != 'I' || head[1] != 'I' ||
        ietiff::LoadLE16(head + 2) != 42)
        return 0;
    const int64_t start = m_base;
    const int64_t size = m_stream.Size() - start;
    std::vector<std::pair<int64_t, uint32_t>> links{{start + 4, ietiff::LoadLE32(head + 4)}};
    std::set<uint32_t> seen;
    while (true) {
        const uint32_t off = links.back().second;
        if (off == 0 || off < 8 || int64_t(off) + 2 > size || !seen.insert(off).second) break;
        uint8_t cnt[2];
        m_stream.Seek(start + off);
        if (m_stream.Read(cnt, 2) != 2) break;
        const int64_t next = int64_t(off) + 2 + 12 * int64_t(ietiff::LoadLE16(cnt));
        if (next + 4 > size) break;
        uint8_t v[4];
        m_stream.Seek(start + next);
        if (m_stream.Read(v, 4) != 4) break;
        links.push_back({start + next, ietiff::LoadLE32(v)});
    }
    // links.size() - 1 directories were found whole.
    const size_t dirs = links.size() - 1;
    const size_t at = std::min(index, dirs);
    m_headerPending = false;
    m_linkAt = links[at].first;
    // The new directory continues the chain, unless the link led nowhere valid.
    m_next = at < dirs ? links[at].second : 0;
    m_stream.Seek(m_stream.Size());
    return int(dirs) + 1;
}

uint32_t TIETIFFChain::WriteDirectory(TIETIFFEntryList& list) {
    m_written = list.WriteDirectory(m_next);
    m_writtenLink = list.LinkPosition();
    return m_written;
}

void TIETIFFChain::Link() {
    const int64_t end = m_stream.Position();
    uint8_t link[4];
    ietiff::StoreLE32(link, m_written);
    m_stream.Seek(m_headerPending ? m_base : m_linkAt);
    if (m_headerPending) {
        const uint8_t head[4] = {'I', 'I', 42, 0};
        IESafeStreamWrite(m_stream, head, 4, m_aborting);
    }
    IESafeStreamWrite(m_stream, link, 4, m_aborting);
    m_stream.Seek(end);
    m_headerPending = false;
    m_linkAt = m_writtenLink;
    m_next = 0;
}
