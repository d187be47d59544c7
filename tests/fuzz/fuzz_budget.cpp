// Linked into every fuzz target: one image memory budget, whatever the
// machine's memory, well below the fuzzer's own limits (-rss_limit_mb and
// -malloc_limit_mb of 4096). The program's default, a quarter of the memory,
// is 6 GB on a 24 GB machine: an input declaring an image that fits it would
// be reported as running out of memory rather than refused by the budget, and
// a run would find different things on machines of different memory.

#include <cstdint>

#include "imaging/memory_budget.h"

namespace {

constexpr uint64_t kFuzzImageBudget = uint64_t(1) << 30;

const bool g_budgetSet = [] {
    IESetImageMemoryBudget(kFuzzImageBudget);
    return true;
}();

}  // namespace
