#pragma once
// The operator window: one full-screen GTK window whose content is a stack of named pages.
// start() builds it from the UI definition, connects every handler by name through the
// handler map and runs the main loop until the operator quits. The handlers of the form,
// the correspondence viewer and the actions after a test live in files of their own and
// register themselves into the same map.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "velorin_gui/session.h"

class TestRunner;

namespace gui {

// Builds the window, shows the mode's first page full screen and runs the main loop; returns
// when the loop ends. It is open_window(), the loop, then close_window().
void start(TestRunner& core);
// Everything start() does before running the main loop: the window is shown, full screen,
// on the mode's first page. Tests drive the window from here without running the loop.
void open_window(TestRunner& core);
// Destroys the window, if it still exists, ends the send of a mail on its way, and forgets the
// runner.
void close_window();
// Runs the program's main loop (the window's, or the first-run window's) until
// quit_main_loop().
void run_main_loop();
// Ends the main loop (safe from a handler, a nested dialog loop, or when no loop runs); while a
// mail is on its way, once its send has ended.
void quit_main_loop();
// After termination::request(): closes every dialog and ends the main loop, on the main
// thread, at once if a loop runs there, else as soon as one runs. Safe from any thread.
void end_for_termination();

// The content of "VERSION" beside the interface folder, trailing white space removed and
// every "/" replaced by "_".
std::string get_version();
// The short version that result file names carry; throws std::runtime_error when the full
// version gives none.
std::string get_simplified_version();
// The same rule on any version text; nothing when it gives no short version.
std::optional<std::string> simplified_version_of(const std::string& version);

// Depth-first search by widget name, the widget itself first; nullptr when none matches.
GtkWidget* find_child(GtkWidget* parent, std::string_view name);
// Adds the style class "validation_fail" when `validation` is false, removes it when true.
void toggle_validation(GtkWidget* widget, bool validation);
// Geometry of the primary monitor of the default display.
GdkRectangle get_screen_size();
// The logo's height on a screen below full HD, as a share of the screen's height (the
// first-run window draws it at this height too).
inline constexpr double LOGO_HEIGHT = 0.3;

// The window's look for the whole screen: the root font (Poppins, 25 points below 1080
// pixels of height, 35 from there) and "style.css" of `interface_folder`.
void apply_look(const std::filesystem::path& interface_folder);
// The style classes of the screen for `stack` and what it holds: the platform's, and
// "compact_screen" below 900 pixels of height.
void add_platform_style(GtkWidget* stack);

// The first widget of that name in the main window; throws std::runtime_error naming it
// when the UI definition has none.
GtkWidget* widget_named(std::string_view name);

// Handlers by the name the UI definition gives them.
using HandlerMap = std::map<std::string, GCallback>;

// Every handler of the interface: those of this file and those each page family registers.
const HandlerMap& handlers();

// The page families' registrations, each defined beside its handlers.
void register_form_handlers(HandlerMap& map);        // patient_form.cpp
void register_viewer_handlers(HandlerMap& map);      // correspondance_viewer.cpp
void register_test_action_handlers(HandlerMap& map); // test_actions.cpp

// Clears the form, starts a new form record and drops the runner's record
// (patient_form.cpp).
void reset_patient_data();

} // namespace gui
