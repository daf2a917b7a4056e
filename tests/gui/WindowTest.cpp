/*
 * Starts GTK on an X server of the process's own and lets tests open the operator window, drive
 * its widgets and read back what it shows. run_all prepares the environment once, before GTK
 * starts; around each test, SetUp makes a runner and a log sink, and TearDown takes them down
 * again. Dialogs wait for no person once answer_dialogs has installed its handler, which records a
 * SeenDialog and then returns the test's answer. Widgets are looked up by name through
 * gui::session() at each use, so the helpers keep no pointer into a window that has closed.
 */
#include "tests/gui/WindowTest.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <link.h>

// Whether the leak checker's runtime is in the process: GCC says so with a macro, clang
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VELORIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has an #if of its own because a preprocessor without __has_feature cannot parse
// the call, even behind a defined() in the same condition.
#define VELORIN_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VELORIN_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
// The sanitizer runtime's allocator queries, which GCC ships no header for.
extern "C" int __sanitizer_get_ownership(const volatile void* pointer);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/constants.h"
#include "velorin_core/termination.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/interface.h"
#include "velorin_store/config.h"

using nlohmann::ordered_json;

namespace window_test {

namespace {

#if defined(VELORIN_ADDRESS_SANITIZER)
// GLib's table of quark strings, while it is still the first one, allocated when the library
// loads: a pointer in GLib's own writable data to a heap block of exactly 2048 entries that
// hold the first quarks' strings.
char** first_quark_table() {
    // The block is first recognised by its size: 2048 pointers, which is 16384 bytes where a
    // pointer takes 8.
    constexpr std::size_t first_table_entries = 2048;
    struct Search {
        char** table = nullptr;
    } search;
    dl_iterate_phdr(
        [](dl_phdr_info* library, std::size_t, void* data) {
            auto& found = *static_cast<Search*>(data);
            if (std::strstr(library->dlpi_name, "libglib-2.0.so") == nullptr)
                return 0;
            for (int h = 0; h < library->dlpi_phnum && found.table == nullptr; ++h) {
                const ElfW(Phdr)& segment = library->dlpi_phdr[h];
                // GLib sets the pointer at run time, so only loaded segments that are writable can
                // hold it.
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0)
                    continue;
                const auto* word = reinterpret_cast<char** const*>(library->dlpi_addr + segment.p_vaddr);
                // p_memsz, unlike p_filesz, also counts the zero-initialised data, where a static
                // pointer filled at run time may lie.
                for (std::size_t i = 0; i < segment.p_memsz / sizeof(void*) && found.table == nullptr; ++i) {
                    char** table = word[i];
                    // Each word may be any data at all, so ownership is asked first: the size
                    // query is valid only for a block the allocator handed out, and the entries
                    // are read only once both queries agree.
                    if (__sanitizer_get_ownership(table) == 0 ||
                        __sanitizer_get_allocated_size(table) != first_table_entries * sizeof(char*))
                        continue;
                    // Entry 0 is skipped because quark 0 stands for no string. Entries 1 to 8 are
                    // compared by address, as g_quark_to_string returns the pointer the table
                    // itself holds. It returns null for an unregistered quark, so without the null
                    // check a zeroed block of the right size could match.
                    bool holds_quarks = table[1] != nullptr;
                    for (GQuark quark = 1; quark <= 8 && holds_quarks; ++quark)
                        holds_quarks = table[quark] == g_quark_to_string(quark);
                    if (holds_quarks)
                        found.table = table;
                }
            }
            // A non-zero return ends the iteration: GLib has been searched, with or without
            // success, and no other library needs a look.
            return 1;
        },
        &search);
    return search.table;
}
#endif

} // namespace

void keep_first_quark_table_out_of_leak_check() {
#if defined(VELORIN_ADDRESS_SANITIZER)
    char** table = first_quark_table();
    // A failed search stops the program here, at its start, rather than showing up as a leak
    // report at its end.
    if (table == nullptr)
        throw std::runtime_error("GLib's first quark table was not found to keep it out of the leak check");
    __lsan_ignore_object(table);
#endif
}

int run_all(int argc, char** argv, int width, int height) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // GLib reads the user's folders once, when GTK starts: the whole process gets scratch
    // ones, so nothing GTK or GIO writes (recently used files, desktop caches) reaches the
    // real user's, and tests can give the desktop applications of their own.
    const test_helpers::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    // Each variable's name also names its folder: XDG_CACHE_HOME points to the folder
    // XDG_CACHE_HOME under the scratch home.
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        ::setenv(variable, (home / variable).c_str(), 1);
    // The server is a local of this function so that it outlives every test; being declared after
    // the scratch home, it is also destroyed before it.
    const test_support::XvfbServer server(width, height);
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    keep_first_quark_table_out_of_leak_check();
    // GDK chooses its back end and display here, so the variables above must be set by now.
    gtk_init(nullptr, nullptr);
    return RUN_ALL_TESTS();
}

bool spin_until(const std::function<bool()>& condition, double seconds) {
    // The main context does the window's work between two looks at the condition.
    const auto iterated = [&] {
        // The condition is looked at before any event is handled: one that already holds returns
        // at once and leaves the pending events alone.
        if (condition())
            return true;
        // FALSE keeps the iteration from blocking, so that the time limit is still noticed when no
        // event arrives.
        g_main_context_iteration(nullptr, FALSE);
        return false;
    };
    return test_support::wait_until(
        iterated,
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)),
        std::chrono::steady_clock::duration::zero());
}

// Timers not yet due are not waited for. A source that stays ready would keep this from returning,
// so use spin_until for work that renews itself.
void spin_pending() {
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

namespace {

void collect(GtkWidget* widget, SeenDialog& seen) {
    if (GTK_IS_BUTTON(widget)) {
        if (const char* label = gtk_button_get_label(GTK_BUTTON(widget)))
            seen.buttons.emplace_back(label);
        // A button is a container whose child is usually a label; going on into it would add the
        // caption to the dialog's text.
        return;
    }
    // A message dialog's labels are left out because describe reads their texts from the dialog's
    // properties, which tell primary from secondary.
    if (GTK_IS_LABEL(widget) && !GTK_IS_MESSAGE_DIALOG(gtk_widget_get_toplevel(widget))) {
        seen.primary += (seen.primary.empty() ? "" : "\n") + std::string(gtk_label_get_text(GTK_LABEL(widget)));
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next)
            collect(GTK_WIDGET(child->data), seen);
        // This frees the list only; the children still belong to their container.
        g_list_free(children);
    }
}

} // namespace

bool inside(const GdkRectangle& inner, const GdkRectangle& outer) {
    // Shared edges count as inside: from x = 10, a width of 90 ends at 100 and fits an outer
    // rectangle spanning 0 to 100, while a width of 91 does not.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

SeenDialog describe(GtkDialog* dialog) {
    SeenDialog seen;
    if (const char* title = gtk_window_get_title(GTK_WINDOW(dialog)))
        seen.title = title;
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
        gchar* primary = nullptr;
        gchar* secondary = nullptr;
        // g_object_get hands out copies of the strings, or null for an unset one, hence the checks
        // and the two g_free calls below.
        g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
        seen.primary = primary ? primary : "";
        seen.secondary = secondary ? secondary : "";
        g_free(primary);
        g_free(secondary);
        // The texts are known by now, so this walk adds only the buttons.
        collect(GTK_WIDGET(dialog), seen);
    } else {
        collect(gtk_dialog_get_content_area(dialog), seen);
    }
    // Without the null check, a dialog without a parent would count as transient for a main window
    // that does not exist.
    seen.transient_for_main_window = gui::session().window_main != nullptr &&
                                     gtk_window_get_transient_for(GTK_WINDOW(dialog)) == gui::session().window_main;
    seen.popup_style = gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(dialog)), "velorin_popup");
    return seen;
}

ordered_json stored_patient(const std::string& prenom) {
    return {{"clinicien", "dr.house@clinique.fr"},
            {"velorin_version", "v1.0.0"},
            {"nom", "FRANÇOIS"},
            {"prenom", prenom},
            {"date_naissance", "3/1980"},
            {"sexe", "Féminin"},
            {"lateralite", "Droitier"},
            {"retest", "Premier test"},
            {"etudes", "bac"},
            {"langue1", "fr"},
            {"langue2", nullptr},
            {"mode", "distanciel"},
            {"version", "expert-v1"},
            {"code_patient", "D0C0DE"},
            {"testdate", "2020-01-01-0000"},
            {"id", "old"},
            {"clinicien_email", "dr.house@clinique.fr"}};
}

ordered_json configuration(const std::string& type, const std::string& lang) {
    ordered_json config = {
        {"clinicien", "dr.house@clinique.fr"},
        {"limites_age", {13, 66}},
        {"mailing", {{"smtp_server", "scrambled"}, {"smtp_port", 465}, {"login", "scrambled"}, {"pwd", "scrambled"}}},
        {"lang", lang},
        {"type", type}};
    if (type == "patient")
        config["patient"] = stored_patient();
    return config;
}

NextTurn::NextTurn(std::function<void()> then) : then(std::move(then)) {
    source = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* turn = static_cast<NextTurn*>(data);
            // Set as the source fires: G_SOURCE_REMOVE then takes the source away, and the
            // destructor must not remove its id again.
            turn->ran = true;
            turn->then();
            return G_SOURCE_REMOVE;
        },
        this);
}

NextTurn::~NextTurn() {
    // A source still pending holds a pointer to this object, so it has to go before the object
    // does.
    if (!ran)
        g_source_remove(source);
}

void WindowTest::SetUp() {
    StoreTest::SetUp();
    termination::clear();
    auto logger =
        std::make_shared<spdlog::logger>("window-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(*log_text));
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    runner = std::make_unique<TestRunner>(data_dir(), "v1.0", script.factory());
}

void WindowTest::TearDown() {
    // The order matters: the dialog handler refers to this fixture, and the window was opened on
    // the runner. So the handler goes first, then the window, then the events its closing left
    // behind, and only then the runner.
    gui::set_dialog_runner({});
    gui::close_window();
    spin_pending();
    runner.reset();
    // The test's sink writes into this fixture: later entries go to standard error.
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("window-test", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
    termination::clear();
    StoreTest::TearDown();
}

void WindowTest::open_with(const ordered_json& config) {
    VLGuiConfig::set_config(config);
    gui::open_window(*runner);
    spin_pending();
}

bool WindowTest::run_start(const ordered_json& config, const std::function<void()>& body, double seconds) {
    VLGuiConfig::set_config(config);
    struct Watch {
        std::function<void()> body;
        bool timed_out = false;
    } watch{body};
    // The idle source waits until gui::start iterates the main context, so `body` finds the start
    // under way.
    g_idle_add(
        [](gpointer data) -> gboolean {
            static_cast<Watch*>(data)->body();
            return G_SOURCE_REMOVE;
        },
        &watch);
    // The limit is in milliseconds: the default of 20 seconds gives 20000.
    const guint deadline = g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer data) -> gboolean {
            static_cast<Watch*>(data)->timed_out = true;
            // A dialog run from a handler holds up the outer loop until it returns, so open
            // dialogs are closed before the loop is told to quit.
            gui::close_running_dialogs();
            gui::quit_main_loop();
            return G_SOURCE_REMOVE;
        },
        &watch);
    gui::start(*runner);
    // A deadline that fired has removed itself. One that did not must be removed here, since it
    // points to `watch` on this stack frame.
    if (!watch.timed_out)
        g_source_remove(deadline);
    return !watch.timed_out;
}

void WindowTest::answer_dialogs(std::function<int(GtkDialog*)> answer) {
    gui::set_dialog_runner([this, answer = std::move(answer)](GtkDialog* dialog) {
        // Recorded before the answer is computed, so `answer` already finds this dialog at the end
        // of `dialogs`.
        dialogs.push_back(describe(dialog));
        return answer(dialog);
    });
}

GtkWidget* WindowTest::widget(const std::string& name) {
    GtkWidget* found =
        gui::session().window_main ? gui::find_child(GTK_WIDGET(gui::session().window_main), name) : nullptr;
    // A closed window and an unknown name both end here: the exception fails the test before a
    // null widget reaches a GTK call.
    if (found == nullptr)
        throw std::runtime_error("no widget named " + name);
    return found;
}

void WindowTest::click(const std::string& name) {
    // Read before the click, because afterwards a mail already on its way could not be told from
    // one the click started.
    const bool sending_already = gui::session().busy();
    gtk_button_clicked(GTK_BUTTON(widget(name)));
    if (!sending_already && !spin_until([] { return !gui::session().busy(); }, 60))
        ADD_FAILURE() << "the mail that " << name << " sent had not ended after a minute";
}

std::string WindowTest::page() {
    const char* name =
        gui::session().main_stack ? gtk_stack_get_visible_child_name(gui::session().main_stack) : nullptr;
    // A placeholder rather than null, so that a comparison with a page name fails with a readable
    // message.
    return name ? name : "(none)";
}

std::string WindowTest::label_text(const std::string& name) { return gtk_label_get_text(GTK_LABEL(widget(name))); }

void WindowTest::set_active(const std::string& name, bool active) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget(name)), active);
}

void WindowTest::choose(const std::string& combo_name, const char* id) {
    // Takes the row's id, not the text shown. An id that no row has leaves the choice as it was,
    // and null clears it.
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(widget(combo_name)), id);
}

void WindowTest::type_text(const std::string& entry_name, const std::string& text) {
    // Replaces the whole text in one step, without key events.
    gtk_entry_set_text(GTK_ENTRY(widget(entry_name)), text.c_str());
}

void WindowTest::fill_first_page() {
    type_text("prenom", "Jean");
    type_text("nom", "Dupont");
    choose("mois_naissance", "3");
    choose("annee_naissance", "1980");
    set_active("feminin_cb");
    set_active("droitier_cb");
    choose("ncs_combo_text", "bac");
}

void WindowTest::fill_second_page() {
    choose("langue1", "fr");
    set_active("premier_test");
}

} // namespace window_test
