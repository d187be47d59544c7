#include "cli/stop_signals.h"

#include <atomic>
#include <csignal>

#include "imaging/ie_translate.h"

namespace {

std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
    gStopSignal.store(signal);
}

}  // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of a list from standard input returns to look.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() {
    return gStopSignal.load();
}

const char* StopSignalName(int signal) {
    // TRANSLATORS: stands for %1 in "%1 신호로 멈췄습니다" (stopped by %1).
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : IETr("다른");
}
