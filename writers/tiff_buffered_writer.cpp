/*
 * Collects writes in one memory block and passes them on when the next would not fit; reads and
 * seeks empty the block first, so pending bytes land at their own position.
 */
#include "writers/tiff_buffered_writer.h"

#include <cstring>

void TIEBufferedWriter::Flush() {
    if (m_used && !m_failed && m_out.Write(m_buf.get(), m_used) != m_used) fail();
    m_used = 0;
}

size_t TIEBufferedWriter::Write(const void* data, size_t count) {
    if (m_failed) return 0;
    if (data == m_buf.get() + m_used && m_used + count <= kCapacity) {
        m_used += count;
        m_pos += int64_t(count);
        return count;
    }
    if (m_used + count > kCapacity) {
        Flush();
        if (m_failed) return 0;
    }
    // Nothing is pending here: with even one byte held, a count of kCapacity would have flushed
    // above, so writing directly keeps the order.
    if (count >= kCapacity) {
        const size_t n = m_out.Write(data, count);
        m_pos += int64_t(n);
        if (n != count) fail();
        return n;
    }
    std::memmove(m_buf.get() + m_used, data, count);
    m_used += count;
    m_pos += int64_t(count);
    return count;
}

size_t TIEBufferedWriter::Read(void* data, size_t count) {
    Flush();
    const size_t n = m_out.Read(data, count);
    m_pos = m_out.Position();
    return n;
}

bool TIEBufferedWriter::Seek(int64_t pos) {
    Flush();
    const bool ok = m_out.Seek(pos);
    // Asking the stream keeps m_pos right even when the seek fails.
    m_pos = m_out.Position();
    return ok;
}
