#include "velorin_gui/interface.h"

#include <algorithm>
#include <exception>
#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/file_io.h"
#include "velorin_core/paths.h"
#include "velorin_core/termination.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/TranslatingGtkBuilder.h"
#include "velorin_gui/display_warning.h"
#include "velorin_gui/gtk_owners.h"
#include "velorin_gui/handler_guard.h"
#include "velorin_gui/outbox_notice.h"
#include "velorin_gui/patient_form.h"
#include "velorin_gui/sending.h"
#include "velorin_store/config.h"
#include "velorin_store/logging.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;
using translation::tr;

namespace gui {

namespace {

constexpr int FULL_HD_HEIGHT = 1080;
// Below this height, laptop screens, the pages keep every field and button in view only with
// tighter spacing ("compact_screen" in style.css).
constexpr int COMPACT_HEIGHT = 900;
constexpr int SMALL_SCREEN_FONT = 25;
constexpr int LARGE_SCREEN_FONT = 35;
// A share of the screen's height, like LOGO_HEIGHT: on a 768-pixel screen the "next" pictures are
// drawn 76 pixels high.
constexpr double NEXT_HEIGHT = 0.1;
// The pictures are looked up by numbered names, vl_logo_1 to vl_logo_10 and next_1 to next_4. A
// count above what the UI definition holds makes scale_picture() throw, and a count below it
// leaves pictures at full size.
constexpr int LOGO_COUNT = 10;
constexpr int NEXT_COUNT = 4;

// The loop that start() runs; quit_main_loop() ends it from any handler or nested loop.
GMainLoop* main_loop = nullptr;

// Sets the font for the whole application through the default GTK settings. The choice turns on
// height alone: 1079 pixels gives 25 points, 1080 gives 35.
void set_root_font() {
    const int size = get_screen_size().height < FULL_HD_HEIGHT ? SMALL_SCREEN_FONT : LARGE_SCREEN_FONT;
    const std::string font = "Poppins " + std::to_string(size);
    g_object_set(gtk_settings_get_default(), "gtk-font-name", font.c_str(), nullptr);
}

void load_style_sheet(const fs::path& file) {
    // One provider for the run: a second start (tests) replaces the sheet instead of stacking it.
    static const owner::Owned<GtkCssProvider> provider = owner::adopt(gtk_css_provider_new());
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_path(provider.get(), file.c_str(), &error)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        const std::string reason = failure ? failure->message : "unknown reason";
        throw std::runtime_error("The style sheet " + file.string() + " cannot be loaded: " + reason);
    }
    GdkScreen* screen = gdk_screen_get_default();
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()));
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Called by GtkBuilder once for each signal in the definition. An unknown handler name is only
// collected, since an exception must not be thrown through GTK's C code; connect_signals() throws
// once the builder has returned.
void connect_one(GtkBuilder*, GObject* object, const gchar* signal_name, const gchar* handler_name,
                 GObject* connect_object, GConnectFlags flags, gpointer missing_names) {
    const auto found = handlers().find(handler_name);
    if (found == handlers().end()) {
        static_cast<std::vector<std::string>*>(missing_names)->push_back(handler_name);
        return;
    }
    // An object named in the definition becomes the handler's data, or its first argument when the
    // flags hold G_CONNECT_SWAPPED, and the connection ends with that object. Without one the data
    // is null.
    if (connect_object != nullptr)
        g_signal_connect_object(object, signal_name, found->second, connect_object, flags);
    else
        g_signal_connect_data(object, signal_name, found->second, nullptr, nullptr, flags);
}

// Stops the start-up when a handler is missing, rather than leaving a button that does nothing.
// All the missing names are gathered first, so one error lists them together, as in "a, b".
void connect_signals(GtkBuilder* builder) {
    std::vector<std::string> missing;
    gtk_builder_connect_signals_full(builder, connect_one, &missing);
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing)
            names += (names.empty() ? "" : ", ") + name;
        throw std::runtime_error("The UI definition names handlers that the program does not have: " + names);
    }
}

// Turns a missing id into an error naming the file and the id, where a null would only fail later,
// inside a cast. The object still belongs to GTK; the caller receives no reference to release.
GObject* required_object(const TranslatingGtkBuilder& builder, const char* id) {
    GObject* object = builder.get_object(id);
    if (object == nullptr)
        throw std::runtime_error("The UI definition " + builder.glade_file().string() + " has no object \"" + id +
                                 "\"");
    return object;
}

void scale_picture(GtkWidget* stack, const std::string& name, double target_height) {
    GtkWidget* widget = find_child(stack, name);
    if (widget == nullptr || !GTK_IS_IMAGE(widget))
        throw std::runtime_error("The UI definition has no image named \"" + name + "\"");
    GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(widget));
    if (picture == nullptr)
        throw std::runtime_error("The image \"" + name + "\" holds no picture");
    const double ratio = target_height / gdk_pixbuf_get_height(picture);
    const auto width = static_cast<int>(gdk_pixbuf_get_width(picture) * ratio);
    const auto height = static_cast<int>(gdk_pixbuf_get_height(picture) * ratio);
    const owner::Owned<GdkPixbuf> scaled =
        owner::adopt(gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR));
    gtk_image_set_from_pixbuf(GTK_IMAGE(widget), scaled.get());
}

// Pictures drawn for a full-HD screen would push the buttons off a smaller one.
void resize_pictures(GtkWidget* stack) {
    const int screen_height = get_screen_size().height;
    if (screen_height >= FULL_HD_HEIGHT)
        return;
    for (int n = 1; n <= LOGO_COUNT; ++n)
        scale_picture(stack, "vl_logo_" + std::to_string(n), LOGO_HEIGHT * screen_height);
    for (int n = 1; n <= NEXT_COUNT; ++n)
        scale_picture(stack, "next_" + std::to_string(n), NEXT_HEIGHT * screen_height);
}

// The start button of each mode's page has its own "confirm_clinicien" check box, and the
// launch reads the first one in the stack: the boxes are bound so each shows the other's state.
// Each start button can be pressed only once its box is ticked, so a press is never ignored
// without a sign.
void bind_confirmations(GtkStack* stack) {
    std::vector<GtkWidget*> boxes;
    const owner::Owned<GList> pages = owner::adopt(gtk_container_get_children(GTK_CONTAINER(stack)));
    for (GList* page = pages.get(); page != nullptr; page = page->next)
        if (GtkWidget* box = find_child(GTK_WIDGET(page->data), "confirm_clinicien"))
            boxes.push_back(box);
    for (std::size_t i = 1; i < boxes.size(); ++i)
        g_object_bind_property(boxes[0], "active", boxes[i], "active",
                               static_cast<GBindingFlags>(G_BINDING_BIDIRECTIONAL | G_BINDING_SYNC_CREATE));
    for (const char* start : {"display_id_patient_start", "login_patient_start"})
        g_object_bind_property(boxes.at(0), "active", widget_named(start), "sensitive", G_BINDING_SYNC_CREATE);
}

void initialize_main_stack(GtkStack* stack) {
    fill_year_list();
    const std::string& clinicien = VLGuiConfig::get_settings().clinicien;
    // The code pre-fills the e-mail field only when the field accepts it: a code such as "Dr M"
    // would open every form with the field marked wrong.
    if (Patient().set_clinicien_email(clinicien))
        gtk_entry_set_text(GTK_ENTRY(widget_named("email_entry")), clinicien.c_str());
    // TRANSLATORS: joins the terms-of-use line to the version text (", version 1.0.0" in English); the
    // space before the colon is French typography.
    const std::string version_suffix = tr(", version : ") + get_version();
    for (const char* name : {"cgu_label_patient", "cgu_label_clinicien"}) {
        GtkLabel* label = GTK_LABEL(widget_named(name));
        gtk_label_set_text(label, (gtk_label_get_text(label) + version_suffix).c_str());
    }
    bind_confirmations(stack);
}

// Says which fields keep the page from passing, so the operator need not hunt for them.
bool page_accepted(FormPage page, const std::string& advice) {
    const std::vector<std::string> fields = session().form().fields_to_correct(page);
    if (fields.empty())
        return true;
    std::string list;
    for (const std::string& field : fields)
        list += "\n• " + Patient::caption_of(field);
    Popup popup(GTK_WIDGET(session().window_main), tr("Données patient invalides"));
    popup.set_secondary_text(advice + "\n\n" + tr("À corriger :") + list);
    popup.run();
    return false;
}

// The text is set as plain text: characters such as "&" or "<" are shown as they are and not read
// as markup.
void set_label(const char* name, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(widget_named(name)), text.c_str());
}

// Puts the wording for the current mode on the page shown after a passed battery. The labels are
// set before go(), so the page never appears with the other mode's text.
void show_end_page() {
    if (session().clinician_mode()) {
        set_label("retour_passation_subtitle_id", tr("Évaluation du clinicien"));
        set_label("retour_passation_id", tr("Commentaires sur le déroulement de la passation\n(Ce champ, non "
                                            "obligatoire, sera restitué sur le compte rendu)"));
    } else {
        set_label("retour_passation_subtitle_id", tr("Auto-évaluation"));
        set_label("retour_passation_id", tr("Commentaires sur le déroulement de la passation\n(Ce champ, non "
                                            "obligatoire, sera restitué sur le compte rendu du clinicien)"));
    }
    // Each passed battery starts its end page with the runner's note at 0, whatever was set after
    // an earlier test.
    session().runner().set_note(0);
    session().go("battery_passed");
}

// ---- Handlers of the page graph ---------------------------------------------------------

void to_test_type(GtkStack*) {
    guarded("to_test_type", [] { session().go("to_test_type"); });
}

void to_form_presentiel(GtkStack*) {
    guarded("to_form_presentiel", [] {
        // The choice is kept in the session because it is needed two form pages later:
        // to_display_patient_id() reads it to tell a test in person from one at home.
        session().test_presentiel = true;
        session().go("to_form_presentiel");
    });
}

void to_form_distanciel(GtkButton*) {
    guarded("to_form_distanciel", [] {
        session().test_presentiel = false;
        session().go("to_form_distanciel");
    });
}

void to_form_presentiel_2(GtkStack*) {
    guarded("to_form_presentiel_2", [] {
        if (!page_accepted(FormPage::first, tr("Merci de vérifier que tous les champs sont remplis et que l'âge est "
                                               "compris entre 13 et 65 ans")))
            return;
        session().go("form_first_page_accepted");
    });
}

void to_display_patient_id(GtkStack*) {
    guarded("to_display_patient_id", [] {
        if (!page_accepted(FormPage::second, tr("Merci de vérifier que tous les champs sont remplis")))
            return;
        // Must come before prepare_patient(), which is handed the form's data: anything added to
        // that data afterwards would come too late for the call.
        append_csv_fields_to_current_patient();
        const std::string code = session().runner().prepare_patient(session().form().data);
        // Only the in-person path shows the patient's code in this window, so its label is filled
        // before the page changes.
        if (session().test_presentiel) {
            set_label("code_patient", code);
            session().go("registered_in_person");
        } else {
            session().go("registered_for_home");
        }
    });
}

// The battery runs here, inside the button's handler, and blocks the main loop until it ends.
void launch_test(GtkStack* stack) {
    GtkWidget* confirm = find_child(GTK_WIDGET(stack), "confirm_clinicien");
    if (confirm == nullptr || !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(confirm)))
        return;
    Session& s = session();
    const VLGuiConfig::Settings& settings = VLGuiConfig::get_settings();
    if (!s.clinician_mode())
        s.runner().prepare_patient(settings.patient.value());
    s.runner().set_lang(settings.lang);
    display_warning::install(s.runner(), s.clinician_mode(), s.window_main);
    try {
        const bool passed = s.runner().start_test().first;
        // The engine's window had the screen: give it back to the operator window.
        gtk_window_present(s.window_main);
        if (passed)
            show_end_page();
        else
            s.go("learning_failed");
    } catch (const TestRunner::BatteryCancelled&) {
        gtk_window_present(s.window_main); // the operator stays on the start page
    } catch (const constants::UserQuitted&) {
        quit_main_loop();
    } catch (const constants::UserGoToAccueil&) {
        gtk_window_present(s.window_main);
        reset_patient_data();
        s.go("battery_left_for_welcome");
    } catch (const termination::Terminated&) {
        quit_main_loop();
    } catch (const std::exception& failure) {
        logging::log_failure(failure, "Did not finish the test");
        gtk_window_present(s.window_main);
        set_label("erreur_text",
                  s.runner().engine_failed_to_start()
                      ? tr("Le test a été interrompu : sa fenêtre n'a pas pu s'ouvrir.\nFermez les autres programmes "
                           "et relancez le test ; le journal dit ce qui a manqué.")
                      : tr("Le test a été interrompu"));
        s.go("battery_failed");
    }
}

void start_test(GtkStack* stack) {
    guarded("start_test", [&] { launch_test(stack); });
}

void supprimer_resultats(GtkButton*) {
    // Only leads to the confirmation page. Nothing is cleared until confirmer_suppression() runs,
    // so annuler_suppression() has nothing to restore.
    guarded("supprimer_resultats", [] { session().go("supprimer_resultats"); });
}

void annuler_suppression(GtkButton*) {
    guarded("annuler_suppression", [] { session().go("annuler_suppression"); });
}

void confirmer_suppression(GtkButton*) {
    guarded("confirmer_suppression", [] {
        reset_patient_data();
        session().go("confirmer_suppression");
    });
}

void retour_menu(GtkButton*) {
    guarded("retour_menu", [] {
        reset_patient_data();
        session().go("retour_menu");
    });
}

// The form is cleared only in clinician mode. In the other mode launch_test() takes the patient
// from the configuration at each start, so there is no typed form to empty.
void nouveau_patient(GtkButton*) {
    guarded("nouveau_patient", [] {
        if (session().clinician_mode())
            reset_patient_data();
        session().go("nouveau_patient");
    });
}

// Without a file manager the window stays, and the dialog gives the folder's path to copy.
void open_velorin_folder(GtkButton*) {
    guarded("open_velorin_folder", [] {
        try {
            // Success falls through to quit_main_loop(): once the folder has been handed to the
            // file manager, the program ends. The failure path returns before that.
            VLGuiConfig::show_data_folder(TestRunner::RESULTS_VELORIN_DIR);
        } catch (const std::exception& failure) {
            logging::log_failure(failure, "Cannot open the results folder");
            // The folder's own name, without the trailing separator the runner's name carries.
            const fs::path folder = (VLGuiConfig::get_datadir() / TestRunner::RESULTS_VELORIN_DIR).parent_path();
            Popup popup(GTK_WIDGET(session().window_main), tr("Impossible d'ouvrir le dossier des résultats"));
            popup.set_secondary_text(tr("Aucun gestionnaire de fichiers n'a pu l'ouvrir. Le dossier est ici (vous "
                                        "pouvez copier ce chemin) :") +
                                     "\n" + folder.string());
            popup.make_text_selectable();
            popup.run();
            return;
        }
        quit_main_loop();
    });
}

void quitter(GtkButton*) { quit_main_loop(); }

// Covers a window closed from outside, such as by the window manager. When close_window() destroys
// the window after the loop, main_loop is already null and the call does nothing.
void on_window_main_destroy(GtkWidget*) { quit_main_loop(); }

// Searches from the widget received and not through widget_named(), so it does not depend on
// session().window_main.
void init_login(GtkWidget* login_widget) {
    guarded("init_login", [&] {
        GtkWidget* label = find_child(login_widget, "code_clinicien");
        if (label == nullptr)
            throw std::runtime_error("The login page has no label \"code_clinicien\"");
        gtk_label_set_text(GTK_LABEL(label), VLGuiConfig::get_settings().clinicien.c_str());
    });
}

// Whether the window itself received the press of the Escape key being released. A list's
// popup takes the press to close itself, and the release then reaches the window alone.
bool escape_pressed_here = false;

gboolean key_pressed(GtkWidget*, GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape)
        escape_pressed_here = true;
    // FALSE lets the press go on to the other handlers: this one only takes note of it.
    return FALSE;
}

// What quitting from the page shown would lose. The window never runs while a battery does,
// so no test can be under way here.
std::string lost_by_quitting() {
    // The answer depends on the page's name alone. A new page that holds unsaved data has to be
    // added to one of these lists, or the dialog will tell the operator that nothing is lost.
    const std::string page = session().page();
    if (page == "form_presentiel_1" || page == "form_presentiel_2" || page == "display_id_patient" ||
        page == "test_distance_1")
        return tr("Les informations du patient saisies dans le formulaire n'ont pas été enregistrées : elles "
                  "seront perdues.");
    if (page == "fin_test" || page == "enregistrer_resultats_clinicien" || page == "enregistrer_resultats_patient" ||
        page == "confirmer_suppression")
        return tr("Le test qui vient d'être passé n'a pas été enregistré : ses résultats seront perdus.");
    return tr("Aucune donnée ne sera perdue.");
}

gboolean key_released(GtkWidget* widget, GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Escape)
        return FALSE;
    // Reads and clears the flag in one step, so one press opens at most one dialog. When Escape
    // closes a drop-down list, the window saw no press, the flag is false and the release is
    // swallowed without a question.
    if (!std::exchange(escape_pressed_here, false))
        return TRUE;
    // The dialog runs its own nested loop inside this handler. Only the OK answer quits; any
    // other, including closing the dialog, returns to the page.
    guarded("key_released", [&] {
        QuitPopup popup(widget, lost_by_quitting());
        if (popup.run() == GTK_RESPONSE_OK)
            quit_main_loop();
    });
    return TRUE;
}

// The keys must match the handler names in the UI definition exactly, or connect_signals() throws.
// G_CALLBACK erases the function's type, so the compiler cannot notice parameters that do not suit
// the signal: check them by hand when adding an entry.
HandlerMap build_handlers() {
    HandlerMap map{
        {"to_test_type", G_CALLBACK(to_test_type)},
        {"to_form_presentiel", G_CALLBACK(to_form_presentiel)},
        {"to_form_distanciel", G_CALLBACK(to_form_distanciel)},
        {"to_form_presentiel_2", G_CALLBACK(to_form_presentiel_2)},
        {"to_display_patient_id", G_CALLBACK(to_display_patient_id)},
        {"start_test", G_CALLBACK(start_test)},
        {"supprimer_resultats", G_CALLBACK(supprimer_resultats)},
        {"annuler_suppression", G_CALLBACK(annuler_suppression)},
        {"confirmer_suppression", G_CALLBACK(confirmer_suppression)},
        {"retour_menu", G_CALLBACK(retour_menu)},
        {"nouveau_patient", G_CALLBACK(nouveau_patient)},
        {"open_velorin_folder", G_CALLBACK(open_velorin_folder)},
        {"quitter", G_CALLBACK(quitter)},
        {"on_window_main_destroy", G_CALLBACK(on_window_main_destroy)},
        {"init_login", G_CALLBACK(init_login)},
        {"key_pressed", G_CALLBACK(key_pressed)},
        {"key_released", G_CALLBACK(key_released)},
    };
    register_form_handlers(map);
    register_viewer_handlers(map);
    register_test_action_handlers(map);
    return map;
}

} // namespace

const HandlerMap& handlers() {
    // Built at the first call and constant from then on, so a page family must add its handlers
    // through build_handlers() and cannot do so later.
    static const HandlerMap map = build_handlers();
    return map;
}

std::string get_version() {
    const fs::path file = paths::gui_dir().parent_path() / "VERSION";
    std::string version = file_io::read_all(file, "version file");
    // When the file holds only white space the search returns npos, and npos + 1 wraps round to 0,
    // so the whole text is erased and the version is empty.
    version.erase(version.find_last_not_of(" \t\r\n\f\v") + 1);
    // A "/" would split a file name into folders. "heads/dev-3" becomes "heads_dev-3", which is
    // the spelling the development pattern below looks for.
    std::replace(version.begin(), version.end(), '/', '_');
    return version;
}

std::optional<std::string> simplified_version_of(const std::string& version) {
    static const std::regex release(R"((v[0-9]+\.[0-9]+).*)");
    static const std::regex development("heads_(dev)-.*");
    std::smatch match;
    if (std::regex_search(version, match, release) || std::regex_search(version, match, development))
        return match.str(0);
    return std::nullopt;
}

std::string get_simplified_version() {
    const std::string version = get_version();
    if (auto simplified = simplified_version_of(version))
        return *simplified;
    throw std::runtime_error("The version \"" + version +
                             "\" gives no short version for result file names: it must contain \"v\" followed by "
                             "a major and a minor number (v1.0), or \"heads_dev-\"");
}

GtkWidget* find_child(GtkWidget* parent, std::string_view name) {
    if (parent == nullptr)
        return nullptr;
    if (name == gtk_widget_get_name(parent))
        return parent;
    if (GTK_IS_BIN(parent))
        return find_child(gtk_bin_get_child(GTK_BIN(parent)), name);
    if (!GTK_IS_CONTAINER(parent))
        return nullptr;
    const owner::Owned<GList> children = owner::adopt(gtk_container_get_children(GTK_CONTAINER(parent)));
    GtkWidget* found = nullptr;
    for (GList* child = children.get(); child != nullptr && found == nullptr; child = child->next)
        found = find_child(GTK_WIDGET(child->data), name);
    return found;
}

// Adding a class twice or removing an absent one changes nothing, so callers can repeat this at
// every check of a field.
void toggle_validation(GtkWidget* widget, bool validation) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (validation)
        gtk_style_context_remove_class(style, "validation_fail");
    else
        gtk_style_context_add_class(style, "validation_fail");
}

GdkRectangle get_screen_size() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        throw std::runtime_error("No display is open");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // An X server without a primary output (Xvfb, a bare X session) still has its first one.
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        throw std::runtime_error("The display has no monitor");
    GdkRectangle geometry{};
    // GDK gives the geometry in application pixels, not device pixels: a panel 2160 pixels high at
    // scale 2 counts as 1080 and gets the large font and unscaled pictures.
    gdk_monitor_get_geometry(monitor, &geometry);
    return geometry;
}

void add_platform_style(GtkWidget* stack) {
#ifdef __APPLE__
    const GdkRectangle screen = get_screen_size();
    SPDLOG_DEBUG("Creating custom style for macos, screen dimensions: {}, {}, scale: {}", screen.width, screen.height,
                 gtk_widget_get_scale_factor(stack));
    gtk_style_context_add_class(gtk_widget_get_style_context(stack), "macos");
#else
    gtk_style_context_add_class(gtk_widget_get_style_context(stack), "normal_screen");
#endif
    // A second, lower threshold than the one for fonts and pictures. At 1000 pixels the font and
    // pictures are small but the spacing is normal; at 768 all three are reduced.
    if (get_screen_size().height < COMPACT_HEIGHT)
        gtk_style_context_add_class(gtk_widget_get_style_context(stack), "compact_screen");
}

// Needs an open display: set_root_font() measures the screen, and the sheet is attached to it.
void apply_look(const fs::path& interface_folder) {
    set_root_font();
    load_style_sheet(interface_folder / "style.css");
}

// Before open_window() has set the window, or after its destruction, the search starts from null
// and this throws as for an unknown name.
GtkWidget* widget_named(std::string_view name) {
    GtkWidget* widget = find_child(GTK_WIDGET(session().window_main), name);
    if (widget == nullptr)
        throw std::runtime_error("The window has no widget named \"" + std::string(name) + "\"");
    return widget;
}

void quit_main_loop() {
    if (main_loop == nullptr)
        return;
    // A mail on its way is let end first, so that its outcome is recorded and told.
    if (session().busy())
        once_sent(quit_main_loop);
    else
        g_main_loop_quit(main_loop);
}

namespace {

// A source of the default main context: it runs on the thread that iterates that context,
// the main thread, in the main loop or in a dialog's loop nested in it.
gboolean end_if_terminating(gpointer) {
    if (termination::requested() != 0) {
        close_running_dialogs();
        quit_main_loop();
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void end_for_termination() {
    // Not g_main_context_invoke: while no loop holds the context (start-up), it would run
    // the function at once on the calling thread, where the quit of a loop not yet running
    // is dropped.
    g_idle_add_full(G_PRIORITY_HIGH, end_if_terminating, nullptr, nullptr);
}

void open_window(TestRunner& core) {
    const VLGuiConfig::Settings& settings = VLGuiConfig::get_settings();
    translation::change_lang(settings.lang);
    Session& s = session();
    s.open(core, settings.clinician_mode());
    const fs::path interface_folder = paths::gui_dir();
    apply_look(interface_folder);

    const TranslatingGtkBuilder builder(interface_folder / "window_main.glade", translation::APP_NAME);
    connect_signals(builder.builder());
    s.window_main = GTK_WINDOW(required_object(builder, "window_main"));
    g_object_add_weak_pointer(G_OBJECT(s.window_main), reinterpret_cast<gpointer*>(&s.window_main));
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(s.window_main, (interface_folder / "logo_vl.png").c_str(), &error)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        const std::string reason = failure ? failure->message : "unknown reason";
        throw std::runtime_error("The window's icon cannot be loaded: " + reason);
    }
    s.main_stack = GTK_STACK(required_object(builder, "main_stack"));
    g_object_add_weak_pointer(G_OBJECT(s.main_stack), reinterpret_cast<gpointer*>(&s.main_stack));

    resize_pictures(GTK_WIDGET(s.main_stack));
    add_platform_style(GTK_WIDGET(s.main_stack));
    init_patient();
    initialize_main_stack(s.main_stack);
    s.go("opened");
    add_outbox_notice(s.main_stack);

    gtk_widget_show_all(GTK_WIDGET(s.window_main));
    gtk_window_fullscreen(s.window_main);
}

void close_window() {
    Session& s = session();
    if (s.window_main != nullptr)
        gtk_widget_destroy(GTK_WIDGET(s.window_main));
    finish_sending();
    s.close();
}

void run_main_loop() {
    const owner::Owned<GMainLoop> loop = owner::adopt(g_main_loop_new(nullptr, FALSE));
    main_loop = loop.get();
    // A termination requested before this loop ran found no loop to end: the loop's first
    // dispatch looks again, whenever the signal came.
    end_for_termination();
    g_main_loop_run(loop.get());
    main_loop = nullptr;
}

void start(TestRunner& core) {
    // Declared before open_window() so that its destructor also runs when the opening throws
    // halfway: the part already built is destroyed and the session is closed.
    struct Closing {
        ~Closing() {
            // A termination signal asks for a prompt end: the window goes with the process.
            if (termination::requested() == 0)
                close_window();
            else
                session().close();
        }
    } closing;
    open_window(core);
    run_main_loop();
}

} // namespace gui
