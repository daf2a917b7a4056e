#pragma once
// Logging helpers shared by every layer above the engine.

#include <exception>
#include <source_location>
#include <string_view>

namespace logging {

// Logs at error level `message`, then on the following lines the failure's description
// (nested failures included) and the call chain that led here. The entry's origin is the
// caller's file and line.
void log_failure(const std::exception& failure, std::string_view message = "Error occured",
                 std::source_location where = std::source_location::current());

} // namespace logging
