#include "imaging/huge_pages.h"

#include <atomic>

namespace {
// Read by malloc, so constant-initialised: it holds before any constructor runs.
constinit std::atomic<bool> g_hugePages{true};
}  // namespace

bool IEHugePages() {
    return g_hugePages.load(std::memory_order_relaxed);
}

void IESetHugePages(bool on) {
    g_hugePages.store(on, std::memory_order_relaxed);
}
