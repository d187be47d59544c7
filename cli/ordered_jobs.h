#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The command line's parallel scheduler: items worked on by several threads and
// handed on in their own order, so that what a command prints does not depend
// on timing.
//
// Items come in groups (a group is worked on in its order by one thread; the
// groups are handed out in the order of their first items); `work(item, worker)`
// runs on worker thread `worker` (0 .. jobs-1), and `emit(item, result)` on the
// calling thread, item after item. The workers run at most `ahead` items past
// the last one handed on, so that a slow reader of the output does not make
// them hold every result. While it waits for the next item the calling thread
// calls `waiting()` about every 100 ms (a progress bar's clock, a stop signal).
// `stop()` is asked by the workers before each item; once it says yes they
// start nothing more, and the items they never did are not emitted.
template <typename Result>
struct TOrderedJobs {
    std::function<Result(size_t item, int worker)> work;
    std::function<void(size_t item, Result& result)> emit;
    std::function<void()> waiting = [] {};
    std::function<bool()> stop = [] { return false; };
    size_t ahead = SIZE_MAX;

    // Returns how many items were emitted.
    size_t Run(const std::vector<std::vector<size_t>>& groups, size_t itemCount, int jobs) const {
        std::vector<std::optional<Result>> slots(itemCount);
        std::mutex mutex;
        std::condition_variable changed;  // a result came in, or the output moved on
        size_t nextGroup = 0, emitted = 0, running = size_t(std::max(jobs, 1));
        bool stopping = false;

        // A group not yet taken starts at an item not yet emitted.
        auto worker = [&](int index) {
            std::unique_lock lock(mutex);
            for (;;) {
                changed.wait(lock, [&] {
                    return stopping || nextGroup >= groups.size() || groups[nextGroup].empty() ||
                           groups[nextGroup].front() - emitted < ahead;
                });
                if (stopping || nextGroup >= groups.size()) break;
                const std::vector<size_t>& group = groups[nextGroup++];
                for (size_t item : group) {
                    lock.unlock();
                    std::optional<Result> result;
                    if (!stop()) result = work(item, index);
                    lock.lock();
                    if (!result) {
                        stopping = true;
                        break;
                    }
                    slots[item] = std::move(result);
                    changed.notify_all();
                }
            }
            --running;
            changed.notify_all();
        };
        std::vector<std::thread> threads;
        for (int j = 0; j < std::max(jobs, 1); ++j) threads.emplace_back(worker, j);

        std::unique_lock lock(mutex);
        while (emitted < itemCount) {
            if (!slots[emitted]) {
                if (running == 0) break;  // stopped: the rest never comes
                if (!changed.wait_for(lock, std::chrono::milliseconds(100),
                                      [&] { return slots[emitted].has_value() || running == 0; })) {
                    lock.unlock();
                    waiting();
                    lock.lock();
                }
                continue;
            }
            Result result = std::move(*slots[emitted]);
            slots[emitted].reset();
            const size_t item = emitted;
            lock.unlock();
            emit(item, result);
            lock.lock();
            ++emitted;
            changed.notify_all();
        }
        stopping = true;
        changed.notify_all();
        lock.unlock();
        for (std::thread& t : threads) t.join();
        return emitted;
    }
};

// Every item a group of its own, in order.
inline std::vector<std::vector<size_t>> OneGroupPerItem(size_t count) {
    std::vector<std::vector<size_t>> groups(count);
    for (size_t i = 0; i < count; ++i) groups[i] = {i};
    return groups;
}
