#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A byte stream with a position: what readers read from and writers write to.
// Read and Write return the number of bytes moved; a short count is the caller's
// to handle (readers treat it as truncation, writers set the abort flag).
class TIEStream {
public:
    virtual ~TIEStream() = default;
    virtual size_t Read(void* buf, size_t count) = 0;
    virtual size_t Write(const void* buf, size_t count) = 0;
    // Moves to an absolute position; false when the position is negative or the
    // stream cannot seek there.
    virtual bool Seek(int64_t pos) = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Size() const = 0;

    // Reads exactly count bytes or returns false (the position is then undefined).
    bool ReadExact(void* buf, size_t count) { return Read(buf, count) == count; }
    bool WriteExact(const void* buf, size_t count) { return Write(buf, count) == count; }
};

// A file on disk. Writing goes through stdio; reading through the descriptor
// with positional reads. Small reads are served from a few cached blocks, so
// that seeking (which the parsers of RAW structures do constantly) costs no
// system call, and a parser hopping back and forth between a file's head and its
// directories further on reads each stretch once.
class TIEFileStream final : public TIEStream {
public:
    enum class Mode { Read, Create };
    // Opens the path; IsOpen() tells whether it worked. Opening does not throw so
    // that callers can raise the error text that fits their operation.
    TIEFileStream(const std::string& path, Mode mode);
    // Takes over a file already open for writing (closed by this object).
    TIEFileStream(std::FILE* adopted, const std::string& path)
        : m_file(adopted), m_path(path), m_mode(Mode::Create) {}
    ~TIEFileStream() override;
    TIEFileStream(const TIEFileStream&) = delete;
    TIEFileStream& operator=(const TIEFileStream&) = delete;

    bool IsOpen() const { return m_file != nullptr || m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    // Flushes and closes; false when a buffered write failed.
    bool Close();
    // The system's error number of the first write, seek or close of a file
    // being written that failed (ENOSPC, EFBIG, ...); 0 while none has.
    int WriteError() const { return m_writeError; }

    size_t Read(void* buf, size_t count) override;
    size_t Write(const void* buf, size_t count) override;
    bool Seek(int64_t pos) override;
    int64_t Position() const override;
    int64_t Size() const override;

private:
    static constexpr size_t kBlock = 16 * 1024;
    static constexpr size_t kBlocks = 8;
    // Reads of this size or more go straight into the caller's memory.
    static constexpr size_t kDirectRead = 2 * kBlock;

    struct Block {
        int64_t index = -1;  // the file offset / kBlock, -1 while empty
        size_t length = 0;
        uint64_t lastUse = 0;
        std::unique_ptr<uint8_t[]> bytes;
    };
    // The cached block holding `offset` (loaded if need be), or null when the
    // file cannot be read there.
    const Block* blockAt(int64_t offset);
    size_t readDirect(uint8_t* out, size_t count);

    // The first failure of a write to m_file.
    void noteWriteError() {
        if (m_writeError == 0) m_writeError = errno != 0 ? errno : EIO;
    }

    std::FILE* m_file = nullptr;  // writing
    int m_writeError = 0;
    int m_fd = -1;  // reading
    std::string m_path;
    int64_t m_size = 0;  // known size for read streams
    Mode m_mode;
    int64_t m_pos = 0;  // reading
    uint64_t m_uses = 0;
    Block m_blocks[kBlocks];
};

// A growable stream in memory.
class TIEMemoryStream final : public TIEStream {
public:
    TIEMemoryStream() = default;
    explicit TIEMemoryStream(std::vector<uint8_t> data) : m_data(std::move(data)) {}
    TIEMemoryStream(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

    size_t Read(void* buf, size_t count) override;
    size_t Write(const void* buf, size_t count) override;
    bool Seek(int64_t pos) override;
    int64_t Position() const override { return m_pos; }
    int64_t Size() const override { return int64_t(m_data.size()); }

    const std::vector<uint8_t>& Data() const { return m_data; }
    std::vector<uint8_t>& Data() { return m_data; }

private:
    std::vector<uint8_t> m_data;
    int64_t m_pos = 0;
};

// A read-only view of memory owned elsewhere.
class TIEMemoryView final : public TIEStream {
public:
    TIEMemoryView(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}
    size_t Read(void* buf, size_t count) override;
    size_t Write(const void*, size_t) override { return 0; }
    bool Seek(int64_t pos) override;
    int64_t Position() const override { return m_pos; }
    int64_t Size() const override { return int64_t(m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
    int64_t m_pos = 0;
};
