#pragma once
// The operator window's session: what the window holds from its opening to its closing (the
// installation's mode, the form record, the runner, the mail on its way) and the
// page graph. Every page the window shows is switched to here, by the event that leads to it.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "velorin_gui/patient.h"

class TestRunner;

namespace gui {

class MailInFlight; // sending.h

// Where an event leads in each mode.
struct PageStep {
    std::string_view event;
    const char* clinician_page;
    const char* patient_page;
};

class Session {
public:
    // Starts the session of a window being built: the runner it drives and the mode of the
    // installation. The form record and the flags start afresh.
    void open(TestRunner& runner, bool clinician);
    // Forgets the runner; the window's pointers go by themselves when it is destroyed.
    void close();

    // The runner of the open window; throws std::runtime_error when no window is open.
    TestRunner& runner() const;
    bool has_runner() const { return test_runner != nullptr; }
    bool clinician_mode() const { return clinician; }
    // The record being filled in on the form pages.
    Patient& form() { return form_record; }

    // Switches to the page that `event` leads to in the session's mode.
    void go(std::string_view event);
    // Switches to the page of that name; throws std::runtime_error when the window has none.
    void show_page(const char* page_name);
    // The name of the page shown; empty when no window is open.
    std::string page() const;

    // Weak pointers: null once the window is destroyed.
    GtkWindow* window_main = nullptr;
    GtkStack* main_stack = nullptr;
    // The test is taken in person (true) or at home after an invitation (false).
    bool test_presentiel = true;
    // Once one of the three e-mails has gone, none goes again for this patient.
    bool email_sent = false;
    // A mail is on its way and the window is busy until its send has ended (sending.h).
    bool busy() const { return mail_in_flight != nullptr; }
    std::shared_ptr<MailInFlight> mail_in_flight;

private:
    TestRunner* test_runner = nullptr;
    bool clinician = true;
    Patient form_record;
};

// The session of the window (one per run).
Session& session();

// The page graph, for tests that check it against the UI definition.
std::span<const PageStep> page_steps();

} // namespace gui
