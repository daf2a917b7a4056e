#include "velorin_store/logging.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <execinfo.h>
#include <spdlog/spdlog.h>

#include "velorin_store/raised_chains.h"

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

std::string chain_text(const char* title, void* const* frames, int count) {
    const std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string out = std::string("\n") + title;
    for (int i = 0; i < count; ++i)
        out += "\n  #" + std::to_string(i) + " " + (symbols ? readable_frame(symbols.get()[i]) : "?");
    return out;
}

// Where the failure was raised, when its throw was recorded, then where it is caught: the
// chain starts at `caller`, the return address into log_failure's caller, so frames of the
// logging itself (and of a sanitizer's unwinder) are left out.
std::string call_chains(const std::exception& failure, const void* caller) {
    std::string out;
    const std::vector<void*> raised = raised_chains::of(&failure);
    if (!raised.empty())
        out = chain_text("Call chain where it was raised (most recent call first):", raised.data(),
                         static_cast<int>(raised.size()));
    std::array<void*, 64> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    int first = 0;
    while (first < count && frames[first] != caller)
        ++first;
    if (first == count)
        first = 0;
    return out +
           chain_text("Call chain where it was caught (most recent call first):", frames.data() + first, count - first);
}

} // namespace

[[gnu::noinline]] void log_failure(const std::exception& failure, std::string_view message, Origin where) {
    std::string text(message);
    describe(failure, text, 0);
    text += call_chains(failure, __builtin_return_address(0));
    spdlog::default_logger_raw()->log(spdlog::source_loc{where.file, where.line, where.function}, spdlog::level::err,
                                      "{}", text);
}

} // namespace logging
