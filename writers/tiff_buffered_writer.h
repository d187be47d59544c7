#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/ie_stream.h"

// Gathers the writer's small writes (rows, tag values) into large ones: a row of
// a few kilobytes would otherwise cost a system call of its own. When the stream
// underneath takes fewer bytes than it is given, the abort flag is set and
// nothing more is written.
class TIEBufferedWriter final : public TIEStream {
public:
    static constexpr size_t kCapacity = size_t(1) << 20;

    TIEBufferedWriter(TIEStream& out, bool* aborting)
        : m_out(out), m_aborting(aborting), m_pos(out.Position()), m_buf(new uint8_t[kCapacity]) {}
    ~TIEBufferedWriter() override { Flush(); }

    void Flush();
    // Room for `count` bytes at the current position, for data built in place;
    // null when the data has to go through Write the ordinary way. A Write of
    // that very memory then copies nothing.
    uint8_t* Reserve(size_t count) {
        if (m_failed || count == 0 || count > kCapacity) return nullptr;
        if (m_used + count > kCapacity) Flush();
        return m_failed ? nullptr : m_buf.get() + m_used;
    }

    size_t Write(const void* data, size_t count) override;
    size_t Read(void* data, size_t count) override;
    bool Seek(int64_t pos) override;
    int64_t Position() const override { return m_pos; }
    int64_t Size() const override { return std::max(m_out.Size(), m_pos); }

private:
    void fail() {
        m_failed = true;
        if (m_aborting) *m_aborting = true;
    }

    TIEStream& m_out;
    bool* m_aborting;
    int64_t m_pos;
    std::unique_ptr<uint8_t[]> m_buf;
    size_t m_used = 0;
    bool m_failed = false;
};
