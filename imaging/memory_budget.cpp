#include "imaging/memory_budget.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "imaging/ie_translate.h"

// Bytes held by the accounts a thread opened: a thread may wait for memory
// only while this is zero.
struct TIEThreadLedger {
    uint64_t held = 0;
};

// One holder of budget memory: a scope (a file's work, or a claim's own) or a
// thread's reservations outside any scope. Every field is guarded by the
// budget's mutex.
class TIEMemoryAccount {
public:
    TIEMemoryAccount(std::shared_ptr<TIEThreadLedger> l, bool s) : ledger(std::move(l)), scope(s) {}

    std::shared_ptr<TIEThreadLedger> ledger;  // of the thread that opened it
    const bool scope;
    bool open = true;    // a closed scope keeps only what is still drawn
    uint64_t claim = 0;  // promised to the scope's work
    uint64_t drawn = 0;  // reserved by live allocations
    uint64_t held = 0;   // taken from the budget: open ? max(claim, drawn) : drawn
};

namespace {

std::atomic<uint64_t> g_budgetBytes{0};

// Memory given back is to leave the process, or the budget would bound only
// what is in use: by default the C library raises its threshold for mapping a
// block of its own to the size of the last one freed (up to 32 MB) and then
// keeps freed blocks below it, up to twice that at the top of each thread's
// heap. A fixed threshold keeps blocks of a megabyte or more out of the heaps,
// so that freeing them returns them, and lets a heap shrink once 4 MB at its
// top are free.
constexpr int kOwnMappingFrom = 1 << 20;
constexpr int kTrimFrom = 4 << 20;
[[maybe_unused]] const bool g_mallocTuned =
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom) != 0 && mallopt(M_TRIM_THRESHOLD, kTrimFrom) != 0;

uint64_t defaultBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return uint64_t(1) << 30;
    return uint64_t(pages) * uint64_t(pageSize) / 4;
}

enum class Outcome { Granted, NotFree, NeverFits };

struct Budget {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t inUse = 0;
    // Held by scopes still open: the work that will end and give memory back.
    uint64_t openScopes = 0;
    // Requests waiting, first come first served.
    std::deque<uint64_t> queue;
    uint64_t nextTicket = 1;

    // Sets what an account holds (under the mutex); wakes the waiting when
    // memory comes back.
    void setHeld(TIEMemoryAccount& a, uint64_t held) {
        if (held == a.held) return;
        const bool back = held < a.held;
        inUse = inUse - a.held + held;
        a.ledger->held = a.ledger->held - a.held + held;
        if (a.scope && a.open) openScopes = openScopes - a.held + held;
        a.held = held;
        if (back) changed.notify_all();
    }

    static uint64_t heldFor(const TIEMemoryAccount& a, uint64_t claim, uint64_t drawn) {
        return a.open ? std::max(claim, drawn) : drawn;
    }

    // Raises the account's claim to at least `claim` and adds `draw` to what it
    // has drawn, waiting when that is allowed and worth it (see the header).
    Outcome request(TIEMemoryAccount& a, uint64_t claim, uint64_t draw) {
        std::unique_lock lock(mutex);
        uint64_t ticket = 0;
        const auto leave = [&] {
            if (!ticket) return;
            queue.erase(std::find(queue.begin(), queue.end(), ticket));
            changed.notify_all();
        };
        for (;;) {
            // Figures of the account itself may change while it waits: what
            // it drew is freed on other threads too.
            const uint64_t newClaim = std::max(a.claim, claim);
            const uint64_t newDrawn = a.drawn + draw;
            const uint64_t want = heldFor(a, newClaim, newDrawn);
            const uint64_t total = IEImageMemoryBudget();
            if (want > total) {
                leave();
                return Outcome::NeverFits;
            }
            // Requests are served in turn, except those of a thread that holds
            // memory: it never waits, so it takes what is free or nothing.
            const bool first = queue.empty() || queue.front() == ticket;
            const bool turn = first || a.ledger->held > 0;
            if (want <= a.held || (turn && inUse - a.held + want <= total)) {
                leave();
                a.claim = newClaim;
                a.drawn = newDrawn;
                setHeld(a, want);
                return Outcome::Granted;
            }
            // A claim not yet drawn on is given back while its thread waits.
            if (a.drawn == 0) {
                a.claim = 0;
                setHeld(a, 0);
            }
            // Waiting while holding memory could block a thread that waits for it.
            if (a.ledger->held > 0) {
                leave();
                return Outcome::NotFree;
            }
            // Nothing will come back unless another file's work is going on or
            // a request ahead of this one is still to be settled.
            if (first && openScopes == 0) {
                leave();
                return Outcome::NotFree;
            }
            if (!ticket) {
                ticket = nextTicket++;
                queue.push_back(ticket);
            }
            changed.wait(lock);
        }
    }

    void release(TIEMemoryAccount& a, uint64_t bytes) {
        std::lock_guard lock(mutex);
        a.drawn -= std::min(bytes, a.drawn);
        setHeld(a, heldFor(a, a.claim, a.drawn));
    }

    void close(TIEMemoryAccount& a) {
        std::lock_guard lock(mutex);
        if (!a.open) return;
        setHeld(a, a.drawn);  // counted as an open scope's until now
        openScopes -= a.held;
        a.open = false;
        changed.notify_all();
    }
};

// Never destroyed: bitmaps in static storage may be freed after every other
// static object has gone.
Budget& budget() {
    static Budget* b = new Budget;
    return *b;
}

thread_local std::shared_ptr<TIEThreadLedger> t_ledger;
thread_local std::shared_ptr<TIEMemoryAccount> t_scope;     // innermost open scope
thread_local std::shared_ptr<TIEMemoryAccount> t_unscoped;  // reservations outside scopes

const std::shared_ptr<TIEThreadLedger>& threadLedger() {
    if (!t_ledger) t_ledger = std::make_shared<TIEThreadLedger>();
    return t_ledger;
}

const std::shared_ptr<TIEMemoryAccount>& currentAccount() {
    if (t_scope) return t_scope;
    if (!t_unscoped) t_unscoped = std::make_shared<TIEMemoryAccount>(threadLedger(), false);
    return t_unscoped;
}

std::string sizeText(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// What no claim can help: a side of zero or more pixels than a bitmap may hold.
std::string shapeProblem(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0)
        return IETrF("이미지에 픽셀이 없습니다 (%1)", sizeText(width, height));
    // Checking the sides first keeps the product from wrapping.
    if (width > uint64_t(INT32_MAX) || height > uint64_t(INT32_MAX) ||
        width * height > uint64_t(kIEMaxImagePixels))
        return IETrF("이미지가 너무 큽니다 (%1 픽셀)", sizeText(width, height));
    return {};
}

std::string neverFits(uint64_t width, uint64_t height, uint64_t bytes) {
    return IETrF(
        "%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 많습니다 "
        "([Limits] ImageMemoryMB)",
        sizeText(width, height), IEMegabytes(bytes), IEMegabytes(IEImageMemoryBudget()));
}

}  // namespace

uint64_t IEImageMemoryBudget() {
    const uint64_t set = g_budgetBytes.load(std::memory_order_relaxed);
    if (set != 0) return set;
    static const uint64_t fallback = defaultBudget();
    return fallback;
}

void IESetImageMemoryBudget(uint64_t bytes) {
    g_budgetBytes.store(bytes, std::memory_order_relaxed);
    // A larger budget may let a waiting request through.
    std::lock_guard lock(budget().mutex);
    budget().changed.notify_all();
}

uint64_t IEMemoryInUse() {
    std::lock_guard lock(budget().mutex);
    return budget().inUse;
}

bool IEJpegCoefficientsFit(uint64_t width, uint64_t height) {
    const uint64_t pixels = width * height;
    return pixels <= kIEProgressiveJpegMaxPixels && pixels * 9 <= IEImageMemoryBudget();
}

uint64_t IEImageWorkBytes(uint64_t width, uint64_t height, bool alpha) {
    const uint64_t image = width * height * (alpha ? 4 : 3);
    return IEJpegCoefficientsFit(width, height) ? 3 * image : 2 * image;
}

std::string IEMegabytes(uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

TIEMemoryReservation::TIEMemoryReservation(TIEMemoryReservation&& other) noexcept
    : m_account(std::move(other.m_account)), m_bytes(other.m_bytes) {
    other.m_bytes = 0;
}

TIEMemoryReservation& TIEMemoryReservation::operator=(TIEMemoryReservation&& other) noexcept {
    if (this != &other) {
        Release();
        m_account = std::move(other.m_account);
        m_bytes = other.m_bytes;
        other.m_bytes = 0;
    }
    return *this;
}

void TIEMemoryReservation::Release() noexcept {
    if (m_account && m_bytes) budget().release(*m_account, m_bytes);
    m_account.reset();
    m_bytes = 0;
}

void TIEMemoryReservation::Swap(TIEMemoryReservation& other) noexcept {
    std::swap(m_account, other.m_account);
    std::swap(m_bytes, other.m_bytes);
}

TIEMemoryReservation IEReserveMemory(uint64_t bytes) {
    TIEMemoryReservation r;
    if (bytes == 0) return r;
    const std::shared_ptr<TIEMemoryAccount>& account = currentAccount();
    switch (budget().request(*account, 0, bytes)) {
        case Outcome::Granted:
            break;
        case Outcome::NeverFits:
            throw TIEMemoryRefused(
                IETrF("이미지에 필요한 메모리가 프로그램이 쓸 수 있는 %1보다 많습니다 "
                      "([Limits] ImageMemoryMB)",
                      IEMegabytes(IEImageMemoryBudget())));
        case Outcome::NotFree:
            throw TIEMemoryRefused(
                IETrF("메모리가 부족합니다: 프로그램이 쓸 수 있는 %3 중 %2를 쓰고 있는데 %1가 더 "
                      "필요했습니다",
                      IEMegabytes(bytes), IEMegabytes(IEMemoryInUse()),
                      IEMegabytes(IEImageMemoryBudget())));
    }
    r.m_account = account;
    r.m_bytes = bytes;
    return r;
}

TIEMemoryScope::TIEMemoryScope()
    : m_account(std::make_shared<TIEMemoryAccount>(threadLedger(), true)), m_outer(t_scope) {
    t_scope = m_account;
}

TIEMemoryScope::~TIEMemoryScope() {
    budget().close(*m_account);
    t_scope = m_outer;
}

TIEMemoryClaim::TIEMemoryClaim(uint64_t width, uint64_t height, uint64_t decodeBytes, bool alpha) {
    m_problem = shapeProblem(width, height);
    if (!m_problem.empty()) return;
    const bool inWork = t_scope != nullptr;
    const uint64_t need =
        inWork ? std::max(decodeBytes, IEImageWorkBytes(width, height, alpha)) : decodeBytes;
    if (!inWork) m_ownScope = std::make_unique<TIEMemoryScope>();
    switch (budget().request(*t_scope, need, 0)) {
        case Outcome::Granted:
            return;
        case Outcome::NeverFits:
            m_problem = neverFits(width, height, need);
            return;
        case Outcome::NotFree: {
            const uint64_t total = IEImageMemoryBudget();
            const uint64_t free = total - std::min(total, IEMemoryInUse());
            m_problem = IETrF(
                "%1 이미지에는 메모리가 %2 필요한데, 프로그램이 쓸 수 있는 %4 중 %3 MB만 비어 "
                "있습니다",
                sizeText(width, height), IEMegabytes(need), free >> 20, IEMegabytes(total));
            return;
        }
    }
}

TIEMemoryClaim::~TIEMemoryClaim() = default;

std::string IEImageSizeProblem(uint64_t width, uint64_t height, uint64_t decodeBytes) {
    if (std::string problem = shapeProblem(width, height); !problem.empty()) return problem;
    // Inside a file's work the claim will cover the work on the image too.
    const uint64_t need =
        t_scope ? std::max(decodeBytes, IEImageWorkBytes(width, height)) : decodeBytes;
    if (need > IEImageMemoryBudget()) return neverFits(width, height, need);
    return {};
}
