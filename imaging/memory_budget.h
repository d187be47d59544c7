#pragma once

// The memory budget of the process: one amount of memory ([Limits]
// ImageMemoryMB, a quarter of the machine by default) that everything large the
// program allocates for images is reserved against before it is allocated:
// decoded images and their copies, the decoders' and encoders' buffers (libjpeg's
// coefficient arrays, TIFF strip buffers), and, as one estimate, what LibRaw
// allocates inside the RAW plug-in. Threads that convert files at the same time
// share it.
//
// How a file's work gets its memory without two files blocking each other:
//
// - The work on one file runs inside a TIEMemoryScope on its thread. Once a
//   reader knows the image's size it claims (TIEMemoryClaim) the most the
//   file's work will hold at once: the decode's own peak or, if larger, the
//   work on the decoded image (IEImageWorkBytes). The claim is taken whole or
//   not at all, while the thread holds nothing else; when it does not fit, the
//   thread waits for other files' work to end.
// - Every large allocation then reserves its bytes (IEReserveMemory) out of
//   that claim, without waiting.
// - A thread that holds memory never waits for more: a reservation beyond its
//   claim is taken when the budget has it free and refused otherwise. So no
//   thread that waits holds anything another thread is waiting for, and no two
//   threads can block each other.
// - Waiting makes sense only while another thread's file is in work (its
//   memory will come back); with none, or for a claim larger than the whole
//   budget, the request is refused at once with a message that says how much
//   memory the image needs.
//
// Outside a scope (describing files, the viewer, the thumbnail grid) a claim
// covers the decode alone and lasts as long as the claim object; reservations
// of a thread with nothing in work wait like claims, others are taken or
// refused at once.

#include <cstdint>
#include <memory>
#include <new>
#include <string>

// The largest image the library allocates: 1 gigapixel. Real camera files stay
// far below it; a header that claims more is treated as corrupt.
constexpr int64_t kIEMaxImagePixels = int64_t(1) << 30;

// The most memory the images of the process may take at once. By default a
// quarter of the machine's memory; the front ends set it from the settings
// file. Setting 0 brings back the default.
uint64_t IEImageMemoryBudget();
void IESetImageMemoryBudget(uint64_t bytes);

// Bytes of the budget reserved now, by every thread together.
uint64_t IEMemoryInUse();

// Above this many pixels the JPEG writer writes a baseline file with the
// standard Huffman tables even when a progressive one or optimal tables are
// asked for: either holds the quantised coefficients of the whole image (two
// bytes a sample, twice the 24-bit image), a baseline encoder a few rows.
constexpr uint64_t kIEProgressiveJpegMaxPixels = 64'000'000;

// Whether the JPEG writer keeps a whole-image coefficient buffer for a
// width x height image: up to kIEProgressiveJpegMaxPixels, and while the image
// and its coefficients (three images' worth) fit the budget.
bool IEJpegCoefficientsFit(uint64_t width, uint64_t height);

// The most the work on a decoded width x height image holds at once, beside
// the decode itself: the 24-bit image (with its alpha channel when it has
// one) and one more image's worth (a rotated or converted copy, a writer's
// copy), or the image and a JPEG encoder's coefficients (two images' worth)
// where the writer keeps them.
uint64_t IEImageWorkBytes(uint64_t width, uint64_t height, bool alpha = false);

// A megabyte figure for messages: "3 MB", rounded up.
std::string IEMegabytes(uint64_t bytes);

class TIEMemoryAccount;

// Thrown when a reservation cannot be had; an out-of-memory error to every
// caller (std::bad_alloc), with the program's own text.
class TIEMemoryRefused : public std::bad_alloc {
public:
    explicit TIEMemoryRefused(std::string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// Bytes reserved against the budget, given back when the object goes.
class TIEMemoryReservation {
public:
    TIEMemoryReservation() = default;
    ~TIEMemoryReservation() { Release(); }
    TIEMemoryReservation(TIEMemoryReservation&& other) noexcept;
    TIEMemoryReservation& operator=(TIEMemoryReservation&& other) noexcept;
    TIEMemoryReservation(const TIEMemoryReservation&) = delete;
    TIEMemoryReservation& operator=(const TIEMemoryReservation&) = delete;

    uint64_t Bytes() const { return m_bytes; }
    void Release() noexcept;
    void Swap(TIEMemoryReservation& other) noexcept;

private:
    friend TIEMemoryReservation IEReserveMemory(uint64_t bytes);
    std::shared_ptr<TIEMemoryAccount> m_account;
    uint64_t m_bytes = 0;
};

// Reserves bytes for one allocation of the calling thread's work (see above).
// Throws TIEMemoryRefused when they cannot be had.
TIEMemoryReservation IEReserveMemory(uint64_t bytes);

// The work on one file, on the calling thread, for as long as the object
// lives: the claims of its readers and the reservations of everything
// allocated for it are counted together. Memory the file's images still hold
// when the scope ends stays reserved until they are freed.
class TIEMemoryScope {
public:
    TIEMemoryScope();
    ~TIEMemoryScope();
    TIEMemoryScope(const TIEMemoryScope&) = delete;
    TIEMemoryScope& operator=(const TIEMemoryScope&) = delete;

private:
    std::shared_ptr<TIEMemoryAccount> m_account;
    std::shared_ptr<TIEMemoryAccount> m_outer;
};

// A reader's claim for decoding a width x height image whose decode holds
// `decodeBytes` at its peak (the image included). Inside a scope it raises the
// scope's claim to what the file's work needs (the larger of the decode and
// IEImageWorkBytes); outside one it covers the decode and lasts as long as
// this object. Problem() is empty when the memory is there, or says why the
// image cannot be decoded: a side of zero, more pixels than a bitmap may hold,
// more memory than the budget has ("the 30000 x 30000 image needs 7726 MB of
// memory, more than the 5939 MB budget").
class TIEMemoryClaim {
public:
    TIEMemoryClaim(uint64_t width, uint64_t height, uint64_t decodeBytes, bool alpha = false);
    ~TIEMemoryClaim();
    TIEMemoryClaim(const TIEMemoryClaim&) = delete;
    TIEMemoryClaim& operator=(const TIEMemoryClaim&) = delete;

    const std::string& Problem() const { return m_problem; }
    bool Ok() const { return m_problem.empty(); }

private:
    std::string m_problem;
    std::unique_ptr<TIEMemoryScope> m_ownScope;
};

// The checks of a claim without claiming anything, for a header's size before
// the decode's own needs are known and for descriptions that decode no pixels:
// empty, or why such an image could never be decoded (inside a scope: could
// never be converted).
std::string IEImageSizeProblem(uint64_t width, uint64_t height, uint64_t decodeBytes);
