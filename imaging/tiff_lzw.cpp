// The TIFF LZW strip compressor: 9- to 12-bit codes packed most significant bit
// first, with the "early change" TIFF readers expect: the width grows right
// after code 511 (1023, 2047) has been entered, one code earlier than plain LZW.
// Clear (256) opens every strip and follows a full table; End of Information
// (257) closes the strip. One code stream runs across all rows of a strip.
// It is the parameters record's default strip compressor, so it lives with the
// record; the TIFF writer calls whichever routine the record holds.

#include <cstring>

#include "imaging/ie_stream.h"
#include "imaging/io_params.h"

namespace {

constexpr int kClearCode = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstFreeCode = 258;
// Codes stop at 4093 and a Clear takes the place of entry 4094, so that a reader,
// which enters each string one code later than we do, never runs out of 12-bit
// codes.
constexpr int kTableLimit = 4094;
constexpr int kMinWidth = 9;
// Prime-sized open-addressing table; the probe step below needs the prime.
constexpr int kHashSize = 5003;
constexpr int kOutBufferSize = 254;

struct LzwSlot {
    int32_t key;  // byte * 4096 + prefix code, or -1 when free
    int32_t code;
};

struct LzwState {
    LzwSlot table[kHashSize];
    uint64_t acc = 0;  // pending bits, the newest in the low bits
    int accBits = 0;
    int width = kMinWidth;
    int highest = (1 << kMinWidth) - 1;
    int nextFree = kFirstFreeCode;
    int prefix = -1;  // -1 until the strip's first byte arrives
    int outCount = 0;
    bool failed = false;  // a write came up short; nothing more is written
    uint8_t out[kOutBufferSize];

    void clearTable() { std::memset(table, 0xFF, sizeof table); }
};

// Writes out the byte buffer. Kept out of line: the coding loop calls it once
// every 254 bytes, and its locals stay in registers that way.
[[gnu::noinline]] void flushOut(LzwState& s, int count, TIEStream& out, bool* aborting) {
    if (s.failed || count == 0) return;
    if (out.Write(s.out, size_t(count)) != size_t(count)) {
        s.failed = true;
        if (aborting) *aborting = true;
    }
}

// The coder's hot fields as locals, loaded from the state and stored back.
struct LzwRegs {
    uint64_t acc;  // pending bits, the newest in the low bits
    int bits;
    int width;
    int highest;
    int nextFree;
    int count;  // bytes in the output buffer

    explicit LzwRegs(const LzwState& s)
        : acc(s.acc),
          bits(s.accBits),
          width(s.width),
          highest(s.highest),
          nextFree(s.nextFree),
          count(s.outCount) {}
    void store(LzwState& s) const {
        s.acc = acc;
        s.accBits = bits;
        s.width = width;
        s.highest = highest;
        s.nextFree = nextFree;
        s.outCount = count;
    }
};

inline void putCode(LzwRegs& r, int code, LzwState& s, TIEStream& out, bool* aborting) {
    r.acc = (r.acc << r.width) | uint64_t(code);
    r.bits += r.width;
    while (r.bits >= 8) {
        r.bits -= 8;
        s.out[r.count++] = uint8_t(r.acc >> r.bits);
        if (r.count == kOutBufferSize) {
            flushOut(s, r.count, out, aborting);
            r.count = 0;
        }
    }
}

// After a code has gone out: widen when the next entry needs it. Codes up to
// 4093 are entered, so the width never passes 12.
inline void widenIfNeeded(LzwRegs& r) {
    if (r.nextFree >= r.highest) {
        ++r.width;
        r.highest = (1 << r.width) - 1;
    }
}

void putClear(LzwRegs& r, LzwState& s, TIEStream& out, bool* aborting) {
    putCode(r, kClearCode, s, out, aborting);
    s.clearTable();
    r.nextFree = kFirstFreeCode;
    r.width = kMinWidth;
    r.highest = (1 << kMinWidth) - 1;
}

// Codes the bytes, extending the string whose code is `ent`; returns the code of
// the string still open at the end.
int codeBytes(LzwState& s, const uint8_t* data, size_t size, int ent, TIEStream& out,
              bool* aborting) {
    LzwRegs r(s);
    LzwSlot* const table = s.table;
    for (size_t i = 0; i < size; ++i) {
        const int c = data[i];
        const int32_t key = (c << 12) | ent;
        int h = (c << 4) ^ ent;
        LzwSlot* slot = &table[h];
        if (slot->key == key) {
            ent = slot->code;
            continue;
        }
        if (slot->key >= 0) {
            const int step = h == 0 ? 1 : kHashSize - h;
            for (;;) {
                h -= step;
                if (h < 0) h += kHashSize;
                slot = &table[h];
                if (slot->key == key || slot->key < 0) break;
            }
            if (slot->key == key) {
                ent = slot->code;
                continue;
            }
        }
        putCode(r, ent, s, out, aborting);
        widenIfNeeded(r);
        if (r.nextFree < kTableLimit) {
            slot->key = key;
            slot->code = r.nextFree++;
        } else {
            putClear(r, s, out, aborting);
        }
        ent = c;
    }
    r.store(s);
    return ent;
}

void finishStrip(LzwState& s, TIEStream& out, bool* aborting) {
    LzwRegs r(s);
    if (s.prefix >= 0) {
        putCode(r, s.prefix, s, out, aborting);
        widenIfNeeded(r);
    }
    putCode(r, kEndOfInformation, s, out, aborting);
    // The last byte is padded with zero bits.
    if (r.bits > 0) {
        s.out[r.count++] = uint8_t(r.acc << (8 - r.bits));
        r.bits = 0;
        if (r.count == kOutBufferSize) {
            flushOut(s, r.count, out, aborting);
            r.count = 0;
        }
    }
    flushOut(s, r.count, out, aborting);
}

LzwState* startStrip(TIEStream& out, bool* aborting) {
    auto* s = new LzwState;
    s->clearTable();
    LzwRegs r(*s);
    putCode(r, kClearCode, *s, out, aborting);
    r.store(*s);
    return s;
}

}  // namespace

void DefTIFF_LZWCOMPFUNC(const uint8_t* data, int size, TIEStream& out, void** state,
                         bool* aborting) {
    auto* s = static_cast<LzwState*>(*state);
    const bool flush = size <= 0 || data == nullptr;
    // An aborted strip is not finished: the state goes without a word written.
    if ((aborting && *aborting) || (s && s->failed)) {
        if (flush) {
            delete s;
            *state = nullptr;
        }
        return;
    }
    // An empty strip still gets a well-formed code stream (Clear, End of
    // Information).
    if (!s) {
        s = startStrip(out, aborting);
        *state = s;
    }
    if (flush) {
        finishStrip(*s, out, aborting);
        delete s;
        *state = nullptr;
        return;
    }
    int prefix = s->prefix;
    size_t i = 0;
    if (prefix < 0) prefix = data[i++];
    s->prefix = codeBytes(*s, data + i, size_t(size) - i, prefix, out, aborting);
}
