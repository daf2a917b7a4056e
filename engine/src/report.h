#pragma once
// The engine's diagnostics go to standard output, flushed at once so that they stay in
// order with whatever the program writes next.

#include <cstdio>

namespace engine_report {

inline void report(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace engine_report
