#pragma once
// The operator window in the test process: GTK on the test's own Xvfb with a window manager,
// the real UI definition and catalogues, the configuration store in a scratch home, and a
// test runner whose engine is the scripted patient.

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "tests/core/BatteryPatient.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/store/store_fixture.h"
#include "velorin_core/TestRunner.h"

namespace window_test {

// main() of a test program whose tests share one Xvfb screen of width x height: GTK can be
// initialised once per process, so each screen size is a program of its own.
int run_all(int argc, char** argv, int width, int height);

// GLib never frees its first quark table once a process registers more than 2048 quarks, as a
// program that opens the window many times does (a replaced table may still be read by a
// lock-free lookup). Called before GTK starts, this keeps that block, which holds nothing of
// ours, out of the leak check; a suppression would have to name GLib's allocator and so hide
// every leaked GLib allocation.
void keep_first_quark_table_out_of_leak_check();

// Iterates the main context until `condition` holds; false when `seconds` passed first.
bool spin_until(const std::function<bool()>& condition, double seconds = 10);
// Handles every event already pending.
void spin_pending();

// Whether `inner` lies wholly within `outer`.
bool inside(const GdkRectangle& inner, const GdkRectangle& outer);

// A dialog that the window ran, as the operator would have seen it.
struct SeenDialog {
    std::string title;
    std::string primary;   // message dialogs: the primary text; others: the labels' texts
    std::string secondary; // message dialogs only
    std::vector<std::string> buttons;
    bool transient_for_main_window = false;
    bool popup_style = false; // "velorin_popup" on the dialog
};
SeenDialog describe(GtkDialog* dialog);

// A clinician-mode or patient-mode configuration record.
nlohmann::ordered_json configuration(const std::string& type, const std::string& lang = "fr");
// The patient record that a clinician's installation stores in a patient-mode configuration.
nlohmann::ordered_json stored_patient(const std::string& prenom = "Hélène");

class WindowTest : public StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs the configuration and opens the window on it (not running the main loop).
    void open_with(const nlohmann::ordered_json& config);
    void open(const std::string& type, const std::string& lang = "fr") { open_with(configuration(type, lang)); }

    // Runs the real start() with the configuration; `body` runs once from the main loop and
    // must end the loop (or leave it to the program). False when the loop had not ended
    // after `seconds` (the test then ends it).
    bool run_start(const nlohmann::ordered_json& config, const std::function<void()>& body, double seconds = 20);

    // Every dialog is answered by `answer` (given what it shows) and recorded in `dialogs`.
    void answer_dialogs(std::function<int(GtkDialog*)> answer);

    static GtkWidget* widget(const std::string& name);
    // Clicks the button; a mail that the click sends has gone or failed when it returns, unless
    // one was on its way already.
    static void click(const std::string& name);
    static std::string page();
    static std::string label_text(const std::string& name);
    static void set_active(const std::string& name, bool active = true);
    static void choose(const std::string& combo_name, const char* id);
    static void type_text(const std::string& entry_name, const std::string& text);
    // Fills both form pages as a clinician would, with valid values.
    static void fill_first_page();
    static void fill_second_page();

    // What the log received since SetUp.
    std::string log() const { return log_text->str(); }

    ProtocolFolder protocol;
    Script script;
    std::unique_ptr<TestRunner> runner;
    std::vector<SeenDialog> dialogs;

private:
    std::shared_ptr<std::ostringstream> log_text = std::make_shared<std::ostringstream>();
};

// Runs `then` from the main loop after the work at hand, unless the loop ended before: tells a
// loop that goes on from one that a handler ended. A turn that never came is withdrawn.
class NextTurn {
public:
    explicit NextTurn(std::function<void()> then);
    ~NextTurn();
    NextTurn(const NextTurn&) = delete;
    NextTurn& operator=(const NextTurn&) = delete;
    bool ran = false;

private:
    std::function<void()> then;
    unsigned int source = 0;
};

} // namespace window_test
