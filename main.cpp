// Velorin's entry point. Start-up runs in a fixed order: the main log, a configuration file
// named on the command line, then the protocol's settings, picture catalogues and pre-test
// picture. The operator interface does not exist yet, so the guarded block runs the pre-test
// in the real presentation window as a demonstration of the engine and the protocol; the
// log is shut down on every way out.

#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/StimoraEngine.h"
#include "velorin_core/constants.h"
#include "velorin_core/json_text.h"
#include "velorin_core/paths.h"
#include "velorin_gui/config.h"
#include "velorin_gui/logging.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace {

void prepare_protocol() {
    constants::load(paths::protocol_dir());
    Categories::load_catalogues();
    Prealable::load();
}

// The pre-test: its instruction slides, then the practice trial until the patient lets go
// in time. Its trial records go to standard output as the result file would hold them.
void run_demonstration() {
    StimoraEngine engine;
    if (!engine.init())
        throw std::runtime_error("The presentation window could not be opened (is a display available?)");
    try {
        const nlohmann::ordered_json records = Prealable::run_prealable(engine);
        engine.cleanup();
        SPDLOG_INFO("Pre-test done after {} attempt(s)", records.size());
        std::cout << json_text::dump_utf8(records) << std::endl;
    } catch (const constants::UserQuitted&) {
        SPDLOG_INFO("Demonstration ended by the quit button of the quit screen");
    } catch (const constants::UserGoToAccueil&) {
        SPDLOG_INFO("Demonstration ended by the home button of the quit screen");
    } catch (...) {
        engine.cleanup();
        throw;
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        VLGuiConfig::start_logging();
    } catch (const std::exception& failure) {
        std::cerr << "velorin: cannot open the log: " << failure.what() << "\n";
        return EXIT_FAILURE;
    }
    int status = EXIT_SUCCESS;
    try {
        if (argc > 1)
            VLGuiConfig::set_config_from_file(argv[1]);
        prepare_protocol();
    } catch (const std::exception& failure) {
        // Without its configuration or protocol the program cannot go on to the window.
        logging::log_failure(failure, "Velorin cannot start");
        status = EXIT_FAILURE;
    }
    if (status == EXIT_SUCCESS) {
        try {
            run_demonstration();
        } catch (const std::exception& failure) {
            logging::log_failure(failure);
        }
    }
    VLGuiConfig::shutdown_logging();
    return status;
}
