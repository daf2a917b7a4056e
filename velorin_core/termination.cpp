/*
 * Holds the last signal number requested in one atomic, with 0 for none, so threads can set and
 * read it without a lock; a later request replaces an earlier one.
 */
#include "velorin_core/termination.h"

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

} // namespace termination
