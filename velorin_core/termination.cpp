/*
 * Carries a termination request from one waiting thread to the rest of the program through a
 * single atomic number, where 0 stands for no request and a later signal replaces an earlier one.
 */
#include "velorin_core/termination.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace termination {

namespace {
std::atomic<int> requested_signal{0};
} // namespace

void request(int signal_number) { requested_signal.store(signal_number); }

int requested() { return requested_signal.load(); }

std::string signal_name(int signal_number) {
    switch (signal_number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(signal_number);
    }
}

void clear() { requested_signal.store(0); }

SignalThread::SignalThread(std::function<void()> on_signal) : on_signal(std::move(on_signal)) {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter = std::thread([this] { wait(); });
}

SignalThread::~SignalThread() {
    // The flag goes first: the SIGTERM is aimed at the waiter alone, just to end its sigwait, and
    // without the flag wait() would record it as a real request.
    stopping = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
}

void SignalThread::wait() {
    for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0 || stopping)
            return;
        request(signal_number);
        on_signal();
    }
}

} // namespace termination
