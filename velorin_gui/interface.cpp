#include "velorin_gui/interface.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "velorin_gui/logging.h"

namespace gui {

void log_handler_failure() noexcept {
    try {
        throw;
    } catch (const std::exception& failure) {
        logging::log_failure(failure, "A handler of the window failed");
    } catch (...) {
        SPDLOG_ERROR("A handler of the window failed with a failure that is not a std::exception");
    }
}

} // namespace gui
