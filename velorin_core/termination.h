#pragma once
// A termination signal (SIGTERM, SIGINT) asks the whole program to end. The program's entry
// point catches the signal on a thread of its own and calls request(); the battery's engine
// calls look at requested() after every screen and trial and leave the battery with
// Terminated, so that nothing the interrupted step produced is ever recorded.

#include <signal.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace termination {

// Notes that `signal_number` asked the program to end. Safe from any thread.
void request(int signal_number);

// The signal that asked the program to end, or 0 when none did.
int requested();

// "SIGTERM", "SIGINT", ... or "signal N".
std::string signal_name(int signal_number);

// Raised inside a battery once a termination has been requested; the engine is released.
class Terminated : public std::runtime_error {
public:
    explicit Terminated(int signal_number)
        : std::runtime_error("Ended by " + signal_name(signal_number)), signal_number(signal_number) {}
    int signal_number;
};

// Forgets a request; tests use it to start from a program nothing has asked to end.
void clear();

// SIGINT and SIGTERM blocked in every thread (threads inherit the mask, so a program makes
// this before it starts any other thread) and taken by one thread with sigwait, which calls
// request() and then `on_signal` for each. The destructor stops and joins that thread.
class SignalThread {
public:
    explicit SignalThread(std::function<void()> on_signal);
    ~SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

private:
    void wait();

    std::function<void()> on_signal;
    sigset_t set{};
    std::atomic<bool> stopping{false};
    std::thread waiter;
};

} // namespace termination
