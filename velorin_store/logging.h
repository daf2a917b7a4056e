#pragma once
// Logging helpers shared by every layer above the engine.

#include <exception>
#include <string_view>

namespace logging {

// Where a call came from, taken at the call site like std::source_location, which clang
// before version 15 cannot build with the GNU library (the tests and the fuzz targets are
// built with clang 14). Both compilers offer these builtins.
struct Origin {
    const char* file;
    int line;
    const char* function;
    static constexpr Origin current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                    const char* function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
};

// Logs at error level `message`, then on the following lines the failure's description
// (nested failures included), the call chain where it was raised (when its throw was
// recorded, see raised_chains.h) and the call chain that led here, where it is caught.
// The entry's origin is the caller's file and line.
void log_failure(const std::exception& failure, std::string_view message = "Error occured",
                 Origin where = Origin::current());

} // namespace logging
