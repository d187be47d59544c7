// Large allocations in transparent huge pages, for the whole process.
//
// A conversion allocates a few buffers of tens to hundreds of megabytes (the
// sensor data and the four-channel image inside LibRaw, the processed image,
// libjpeg's coefficient arrays for a progressive file) and writes each from end
// to end once. In 4 KiB pages that is over a hundred thousand page faults a
// 24-megapixel file, and on virtual machines a fault costs microseconds; the
// page-table misses that follow cost as much again. In 2 MiB pages the same
// buffers take a few hundred faults.
//
// The libraries allocate with malloc, so the program's own malloc, calloc and
// realloc wrap the C library's and mark every large block for huge pages before
// it is first written (a fresh mmap'd block is untouched; calloc knows it is
// zero already). Where the kernel's setting is "never" the advice is ignored;
// the command line leaves it out for a single image (imaging/huge_pages.h).
// Sanitizer builds replace malloc themselves, so there the wrappers are left out.

#include "imaging/huge_pages.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KELVARA_MALLOC_REPLACED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVARA_MALLOC_REPLACED 1
#endif

#if defined(MADV_HUGEPAGE) && !defined(KELVARA_MALLOC_REPLACED)

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Blocks that hold at least one whole huge page wherever they start.
constexpr size_t kAdviseFrom = 2 * kHugePage;

// Marks the pages of a block, rounded out to whole small pages so that a block
// of its own mapping is marked as one range and its mapping is not split.
void adviseHugePages(void* block, size_t size) {
    if (!block || size < kAdviseFrom || !IEHugePages()) return;
    constexpr uintptr_t kPage = 4096;
    const uintptr_t from = uintptr_t(block) & ~(kPage - 1);
    const uintptr_t to = (uintptr_t(block) + size + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    adviseHugePages(block, size);
    return block;
}

void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    size_t total;
    if (block && !__builtin_mul_overflow(count, size, &total)) adviseHugePages(block, total);
    return block;
}

void* realloc(void* block, size_t size) {
    void* moved = __libc_realloc(block, size);
    adviseHugePages(moved, size);
    return moved;
}

}  // extern "C"

#endif
