// Velorin's entry point. Start-up runs in a fixed order: the main log (ending another copy
// of the program that holds it), a configuration file named on the command line, the
// protocol's settings, picture catalogues and pre-test picture, then, in a guarded block,
// the operator window with the one test runner. The log is shut down on every way out.
//
// SIGINT and SIGTERM are caught on a thread of their own: a termination wakes an engine
// that is waiting for the patient, cuts a mail's connection, and has the main thread close
// any dialog and end the main loop, also one that has not started yet, so the program ends
// promptly along its normal way out, with the signal named in the log.

#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/paths.h"
#include "velorin_core/termination.h"
#include "velorin_gui/first_run.h"
#include "velorin_gui/interface.h"
#include "velorin_stimora/StimoraEngine.h"
#include "velorin_store/config.h"
#include "velorin_store/logging.h"
#include "velorin_store/mailing_transport.h"
#include "velorin_store/other_copies.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* USAGE = R"(Usage: velorin [CONFIGURATION_FILE]

Velorin gives a patient a battery of reaction-time tests in a full-screen window and hands
the encrypted results to the analysis service.

  CONFIGURATION_FILE  a configuration to install before starting: one made by the
                      clinician's set-up tool velorin-setup, or the file attached to an
                      invitation e-mail. Further arguments are ignored.
  --help              show this help and end
  --version           show the version and end

Without a stored configuration and without CONFIGURATION_FILE, or with a configuration in a
language Velorin has no translation for, Velorin opens a window that explains how to get
one. Files and the log live in ~/.local/share/Velorin.
)";

// Step 1, and step 2 when access to a log file is refused: another copy of the program is
// taken to hold the log; it is ended and the log opened once more.
bool open_log() {
    try {
        try {
            VLGuiConfig::start_logging();
        } catch (const std::filesystem::filesystem_error& refused) {
            if (refused.code() != std::errc::permission_denied)
                throw;
            other_copies::end_other_copies(std::cout);
            VLGuiConfig::start_logging();
        }
        return true;
    } catch (const std::exception& failure) {
        std::cerr << "velorin: cannot open the log: " << failure.what() << "\n";
        return false;
    }
}

// Steps 3 and 4: without its configuration or protocol the program cannot go on.
bool prepare(const std::vector<std::string>& arguments) {
    try {
        if (!arguments.empty())
            VLGuiConfig::set_config_from_file(arguments.front());
        constants::load(paths::protocol_dir());
        Categories::load_catalogues();
        Prealable::load();
        return true;
    } catch (const std::exception& failure) {
        logging::log_failure(failure, "Velorin cannot start");
        return false;
    }
}

bool configuration_stored() {
    try {
        VLGuiConfig::get_config();
    } catch (const VLGuiConfig::NoConfigError&) {
        return false;
    } catch (const std::exception&) {
        // Stored but unusable: the window's start-up reports it.
    }
    return true;
}

// The window and the slides are drawn in Poppins, which an installed tree carries in its
// data folder: a tree copied to a machine without the font still draws with it.
void add_shipped_fonts() {
    const std::filesystem::path fonts = paths::install_root() / "fonts";
    if (std::filesystem::is_directory(fonts) &&
        !FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(fonts.c_str())))
        SPDLOG_WARN("The fonts of {} could not be added: the window will use another font", fonts.string());
}

// Without a stored configuration, or with one in a language Velorin cannot show, the
// first-run window asks for another until one that can open the window is installed.
// Returns the exit status when the program ends here instead.
std::optional<int> ask_for_configuration(bool display) {
    for (;;) {
        const bool stored = configuration_stored();
        const std::optional<std::string> lang = stored ? first_run::language_without_catalogue() : std::nullopt;
        if (stored && !lang)
            return std::nullopt;
        first_run::choose_language();
        const std::string notice = lang ? first_run::language_notice(*lang) : std::string();
        if (lang)
            SPDLOG_ERROR("The stored configuration's language \"{}\" has no message catalogue: another "
                         "configuration must be installed",
                         *lang);
        if (!display) {
            std::cerr << (notice.empty() ? "" : notice + "\n\n") << first_run::explanation() << "\n";
            SPDLOG_ERROR("{} and no display is open to ask for one",
                         lang ? "The stored configuration cannot be used" : "No configuration is stored");
            return EXIT_FAILURE;
        }
        if (!first_run::run_window(notice))
            return EXIT_SUCCESS;
    }
}

// Step 5. Returns the exit status.
int run_window() {
    add_shipped_fonts();
    const bool display = gtk_init_check(nullptr, nullptr);
    if (const std::optional<int> ended = ask_for_configuration(display))
        return *ended;
    if (!display)
        throw std::runtime_error("Velorin needs a graphical display, and none could be opened (is DISPLAY set?)");
    TestRunner runner(VLGuiConfig::get_datadir(), gui::get_simplified_version(), StimoraEngine::create);
    gui::start(runner);
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h")) {
        std::cout << USAGE;
        return EXIT_SUCCESS;
    }
    if (!arguments.empty() && arguments.front() == "--version") {
        try {
            std::cout << "velorin " << gui::get_version() << "\n";
            return EXIT_SUCCESS;
        } catch (const std::exception& failure) {
            std::cerr << "velorin: " << failure.what() << "\n";
            return EXIT_FAILURE;
        }
    }

    // A termination signal wakes whatever waits: an open engine, the mail's open connections,
    // and the window's main loop.
    const termination::SignalThread signals([] {
        StimoraEngine::interrupt();
        mailing::interrupt_exchanges();
        gui::end_for_termination();
    });
    if (!open_log())
        return EXIT_FAILURE;
    int status = EXIT_FAILURE;
    if (prepare(arguments)) {
        try {
            status = run_window();
        } catch (const std::exception& failure) {
            logging::log_failure(failure);
            status = EXIT_FAILURE;
        } catch (...) {
            SPDLOG_ERROR("Error occured\nA failure that is not a std::exception");
            status = EXIT_FAILURE;
        }
    }
    if (const int signal_number = termination::requested()) {
        SPDLOG_INFO("Velorin ended by {}", termination::signal_name(signal_number));
        status = 128 + signal_number;
    }
    VLGuiConfig::shutdown_logging();
    return status;
}
