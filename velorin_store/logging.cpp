#include "velorin_store/logging.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <spdlog/spdlog.h>

namespace logging {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                               &std::free);
    return status == 0 && readable ? readable.get() : name;
}

// backtrace_symbols gives "module(mangled+offset) [address]"; the mangled name, when the
// symbol is exported, is made readable. The module offset is what addr2line needs.
std::string readable_frame(const std::string& frame) {
    const auto open = frame.find('(');
    const auto plus = frame.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return frame;
    const std::string mangled = frame.substr(open + 1, plus - open - 1);
    return frame.substr(0, open + 1) + demangle(mangled.c_str()) + frame.substr(plus);
}

void describe(const std::exception& failure, std::string& out, int depth) {
    out += depth == 0 ? "\n" : "\nCaused by: ";
    out += demangle(typeid(failure).name()) + ": " + failure.what();
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& cause) {
        describe(cause, out, depth + 1);
    } catch (...) {
        out += "\nCaused by: a failure that is not a std::exception";
    }
}

// The chain starts at `caller`, the return address into log_failure's caller, so frames
// of the logging itself (and of a sanitizer's unwinder) are left out.
std::string call_chain(const void* caller) {
    std::array<void*, 64> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    const std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count), &std::free);
    int first = 0;
    while (first < count && frames[first] != caller)
        ++first;
    if (first == count)
        first = 0;
    std::string out = "\nCall chain (most recent call first):";
    for (int i = first; i < count; ++i)
        out += "\n  #" + std::to_string(i - first) + " " + (symbols ? readable_frame(symbols.get()[i]) : "?");
    return out;
}

} // namespace

[[gnu::noinline]] void log_failure(const std::exception& failure, std::string_view message, Origin where) {
    std::string text(message);
    describe(failure, text, 0);
    text += call_chain(__builtin_return_address(0));
    spdlog::default_logger_raw()->log(spdlog::source_loc{where.file, where.line, where.function}, spdlog::level::err,
                                      "{}", text);
}

} // namespace logging
