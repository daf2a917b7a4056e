#pragma once
// The engine's one clock for onsets and releases: microseconds of CLOCK_MONOTONIC, the clock
// Mesa's vertical-blank timestamps (UST) and the X server's input stamps are taken on, so
// that times from either subtract without conversion.

#include <cstdint>
#include <ctime>

namespace engine_clock {

inline std::int64_t now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

} // namespace engine_clock
