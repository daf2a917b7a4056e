#pragma once
// Handlers are called from GTK's C code, which a C++ exception must never cross: a failure
// inside a handler ends that handler only, logged with its call chain.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velorin_store/logging.h"

namespace gui {

template <typename Body> void guarded(std::string_view handler, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& failure) {
        logging::log_failure(failure, "Handler " + std::string(handler) + " failed");
    } catch (...) {
        logging::log_failure(std::runtime_error("a failure that is not a std::exception"),
                             "Handler " + std::string(handler) + " failed");
    }
}

} // namespace gui
