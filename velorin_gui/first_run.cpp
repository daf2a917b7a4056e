/*
 * Shows a plain window in which a user without a usable configuration can pick a configuration
 * file and have it installed. Its texts are translated while the window is built, so the language
 * must be chosen before run_window() is called. language_without_catalogue() detects a stored
 * configuration in a language that cannot be shown, and language_notice() words the notice that
 * run_window() puts above the explanation. The button handlers report back through a Window
 * structure on run_window()'s stack and end the main loop, after which run_window() returns
 * whether a file was installed.
 */
#include "velorin_gui/first_run.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "velorin_core/paths.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/gtk_owners.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/styled_widgets.h"
#include "velorin_store/config.h"
#include "velorin_store/message_catalogue.h"
#include "velorin_store/translation.h"

using gui::page_label;
using gui::styled;
using translation::tr;

namespace first_run {

namespace {

// State shared between run_window() and open_configuration(), which receives its address as signal
// data. The widget pointers own nothing: the Toplevel in run_window() destroys the window and the
// label with it.
struct Window {
    GtkWidget* window = nullptr;
    GtkLabel* failure = nullptr;
    // Becomes true once set_config_from_file() has returned without throwing, and is what
    // run_window() returns.
    bool installed = false;
};

// The logo's share of the screen's height: the window's pages give it 30 %; this window's
// longer text leaves it less room on laptop screens.
constexpr double COMPACT_LOGO_HEIGHT = 0.18;
// Pixels between the blocks of the page; the compact value applies to screens lower than the limit
// in gui::add_platform_style().
constexpr int SPACING = 28;
constexpr int COMPACT_SPACING = 12;
// The chooser's share of the screen: room for the file names beside the places sidebar.
constexpr double CHOOSER_WIDTH = 0.7;
constexpr double CHOOSER_HEIGHT = 0.75;

// Whether the window's style made `widget` compact for a laptop screen.
bool compact(GtkWidget* widget) {
    // The class is put there by gui::add_platform_style(); asked before that call, this answers
    // false.
    return gtk_style_context_has_class(gtk_widget_get_style_context(widget), "compact_screen");
}

// The logo at its drawn size where the screen has room for it, smaller where it has not.
GtkWidget* logo(bool compact_screen) {
    const std::filesystem::path file = paths::gui_dir() / "logo_vl.png";
    GError* error = nullptr;
    const owner::Owned<GdkPixbuf> picture = owner::adopt(gdk_pixbuf_new_from_file(file.c_str(), &error));
    if (!picture) {
        // The reason is copied into a string, and the GError is freed as the exception leaves this
        // block.
        const owner::Owned<GError> failure = owner::adopt(error);
        const std::string reason = failure ? failure->message : "unknown reason";
        throw std::runtime_error("The logo " + file.string() + " cannot be loaded: " + reason);
    }
    // The height allowed in pixels, rounded down: a compact screen 768 pixels high leaves 0.18 ×
    // 768 = 138.
    const int room =
        static_cast<int>((compact_screen ? COMPACT_LOGO_HEIGHT : gui::LOGO_HEIGHT) * gui::get_screen_size().height);
    if (gdk_pixbuf_get_height(picture.get()) <= room)
        return gtk_image_new_from_pixbuf(picture.get());
    // Multiplying before dividing keeps the proportions in integer arithmetic: a 600 × 400 picture
    // with 138 pixels of room becomes 600 × 138 / 400 = 207 wide. The image widget takes its own
    // reference, so both pictures can be released on return.
    const int width = gdk_pixbuf_get_width(picture.get()) * room / gdk_pixbuf_get_height(picture.get());
    const owner::Owned<GdkPixbuf> scaled =
        owner::adopt(gdk_pixbuf_scale_simple(picture.get(), width, room, GDK_INTERP_BILINEAR));
    return gtk_image_new_from_pixbuf(scaled.get());
}

// Runs the file chooser and returns the chosen path, or an empty string when the user cancelled or
// the choice has no local path.
std::string chosen_file(GtkWindow* parent) {
    const std::string open = tr("Ouvrir");
    const std::string cancel = tr("Annuler");
    const owner::Toplevel chooser(gtk_file_chooser_dialog_new(
        tr("Ouvrir un fichier de configuration").c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, cancel.c_str(),
        GTK_RESPONSE_CANCEL, open.c_str(), GTK_RESPONSE_ACCEPT, nullptr));
    // In the root font the window's pages use, the places sidebar and the file list would
    // take the whole screen; the chooser has its own smaller type (style.css).
    styled(chooser.get(), "first_run_chooser");
    // The chooser sizes itself when it is realised, from its own settings; ours comes after.
    g_signal_connect_after(chooser.get(), "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) {
                               // On a 1366 × 768 screen the chooser becomes 956 × 576 pixels,
                               // fractions being dropped.
                               const GdkRectangle screen = gui::get_screen_size();
                               gtk_window_resize(GTK_WINDOW(shown), static_cast<int>(CHOOSER_WIDTH * screen.width),
                                                 static_cast<int>(CHOOSER_HEIGHT * screen.height));
                           }),
                           nullptr);
    // The chooser takes ownership of both filters. The second one keeps a configuration file
    // reachable when it was saved under another extension.
    GtkFileFilter* configurations = gtk_file_filter_new();
    gtk_file_filter_set_name(configurations, tr("Fichiers de configuration").c_str());
    for (const char* pattern : {"*.velorin_config", "*.json"})
        gtk_file_filter_add_pattern(configurations, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser.get()), configurations);
    GtkFileFilter* everything = gtk_file_filter_new();
    gtk_file_filter_set_name(everything, tr("Tous les fichiers").c_str());
    gtk_file_filter_add_pattern(everything, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser.get()), everything);

    if (gui::run_dialog(GTK_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT)
        return {};
    // GTK allocates this name, or returns null; the owner frees it after it has been copied into
    // the result.
    const owner::Text file = owner::adopt_text(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get())));
    return file ? file.get() : std::string();
}

// A cancelled choice changes nothing, and a failure is shown in the window, which stays open for
// another try. Catching here also keeps these exceptions out of GTK's C code, which called the
// handler.
void open_configuration(GtkButton*, Window* shown) {
    try {
        const std::string file = chosen_file(GTK_WINDOW(shown->window));
        if (file.empty())
            return;
        VLGuiConfig::set_config_from_file(file);
        SPDLOG_INFO("Configuration installed from {}", file);
        // Set after the installation, so a file that was refused leaves it false.
        shown->installed = true;
        gui::quit_main_loop();
    } catch (const std::exception& failure) {
        SPDLOG_WARN("The configuration file could not be installed: {}", failure.what());
        const std::string text = tr("Ce fichier n'a pas pu être installé :") + "\n" + failure.what();
        gtk_label_set_text(shown->failure, text.c_str());
        // The label was hidden when the window opened, so setting its text alone would not make it
        // visible.
        gtk_widget_show(GTK_WIDGET(shown->failure));
    }
}

void quit_clicked(GtkButton*) { gui::quit_main_loop(); }

// Closed by the window manager: the window stays until run_window() destroys it.
gboolean window_closed(GtkWidget*, GdkEvent*) {
    gui::quit_main_loop();
    // TRUE stops GTK's default handling, which would destroy the window while run_window() still
    // owns it.
    return TRUE;
}

} // namespace

// The first variable that names a real language decides, and French follows if that language has
// no catalogue; the later variables are then not tried.
void choose_language() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        std::string lang = value ? value : "";
        // LANGUAGE may hold a list: "de:en" gives "de". Without a colon, find() returns npos and
        // the whole value is kept.
        lang = lang.substr(0, lang.find(':'));
        // The C and POSIX locales name no language, so "C.UTF-8" in LC_ALL still lets LANG decide.
        if (lang.empty() || lang == "C" || lang == "POSIX" || lang.starts_with("C."))
            continue;
        try {
            translation::change_lang(lang);
            return;
        } catch (const std::exception&) {
            break; // no catalogue for the system's language
        }
    }
    translation::change_lang("fr");
}

std::string explanation() {
    return tr("Velorin a besoin d'un fichier de configuration. Ce fichier dit qui est le clinicien, dans quelle "
              "langue Velorin s'affiche, par quel compte il envoie les e-mails et, pour un test à domicile, quel "
              "patient passe le test.") +
           "\n\n" +
           tr("Vous êtes clinicien : créez ce fichier avec l'outil de configuration velorin-setup, livré avec "
              "Velorin.") +
           "\n" +
           tr("Vous êtes patient : ouvrez le fichier joint à l'e-mail d'invitation de votre clinicien (son nom se "
              "termine par .velorin_config).") +
           "\n\n" + tr("Vous pouvez aussi lancer Velorin avec ce fichier : velorin FICHIER");
}

std::optional<std::string> language_without_catalogue() {
    nlohmann::ordered_json config;
    try {
        config = VLGuiConfig::get_config();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The order matters: contains() guards the lookup, since operator[] would insert a null for a
    // missing key, and is_string() guards the conversion below.
    if (!config.is_object() || !config.contains("lang") || !config["lang"].is_string())
        return std::nullopt;
    const std::string lang = config["lang"];
    if (MessageCatalogue::exists(paths::gui_dir() / "locale", translation::APP_NAME, lang))
        return std::nullopt;
    return lang;
}

std::string language_notice(const std::string& lang) {
    std::string languages;
    // The separator goes before every name but the first: "en" and "fr" give "en, fr".
    for (const std::string& known : MessageCatalogue::languages(paths::gui_dir() / "locale", translation::APP_NAME))
        languages += (languages.empty() ? "" : ", ") + known;
    return tr("La configuration installée demande la langue") + " « " + lang + " », " +
           tr("dans laquelle Velorin ne peut pas s'afficher. Installez une autre configuration, faite pour l'une des "
              "langues de Velorin :") +
           " " + languages + ".";
}

bool run_window(const std::string& notice) {
    gui::apply_look(paths::gui_dir());
    // Declared before the Toplevel so that it outlives it: the window, whose handler holds this
    // address, is destroyed first.
    Window shown;
    const owner::Toplevel window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    shown.window = window.get();
    gtk_window_set_title(GTK_WINDOW(window.get()), "Velorin");
    gtk_window_maximize(GTK_WINDOW(window.get()));
    // A failure to load the icon is ignored here; logo() reads the same file below and throws.
    gtk_window_set_icon_from_file(GTK_WINDOW(window.get()), (paths::gui_dir() / "logo_vl.png").c_str(), nullptr);
    g_signal_connect(window.get(), "delete-event", G_CALLBACK(window_closed), nullptr);

    // The page scrolls only where the root font outgrows the screen; on a clinic's screens
    // everything is in view.
    GtkWidget* page = styled(gtk_scrolled_window_new(nullptr, nullptr), "page");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(page), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // Must come before compact(), which reads the class set here, and so before the spacing and
    // the logo's size are chosen.
    gui::add_platform_style(page);
    const bool compact_screen = compact(page);

    GtkWidget* content =
        styled(gtk_box_new(GTK_ORIENTATION_VERTICAL, compact_screen ? COMPACT_SPACING : SPACING), "page_content");
    gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(content), logo(compact_screen));
    if (notice.empty()) {
        gtk_container_add(GTK_CONTAINER(content), page_label(tr("Velorin n'est pas encore configuré"), "page_title"));
    } else {
        gtk_container_add(GTK_CONTAINER(content),
                          page_label(tr("La configuration installée ne peut pas servir"), "page_title"));
        gtk_container_add(GTK_CONTAINER(content), page_label(notice, "first_run_failure", "first_run_notice"));
    }
    gtk_container_add(GTK_CONTAINER(content), page_label(explanation(), "page_text"));
    // Starts empty and sits between the explanation and the buttons, where open_configuration()
    // fills it.
    shown.failure = GTK_LABEL(page_label("", "first_run_failure", "first_run_failure"));
    gtk_container_add(GTK_CONTAINER(content), GTK_WIDGET(shown.failure));

    GtkWidget* buttons = styled(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 32), "button_row");
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    GtkWidget* open = styled(gtk_button_new_with_label(tr("Ouvrir un fichier de configuration").c_str()), "primary",
                             "first_run_open");
    g_signal_connect(open, "clicked", G_CALLBACK(open_configuration), &shown);
    GtkWidget* quit = styled(gtk_button_new_with_label(tr("Quitter").c_str()), "secondary", "first_run_quit");
    g_signal_connect(quit, "clicked", G_CALLBACK(quit_clicked), nullptr);
    gtk_container_add(GTK_CONTAINER(buttons), open);
    gtk_container_add(GTK_CONTAINER(buttons), quit);
    gtk_container_add(GTK_CONTAINER(content), buttons);

    gtk_container_add(GTK_CONTAINER(page), content);
    gtk_container_add(GTK_CONTAINER(window.get()), page);
    gtk_widget_show_all(window.get());
    // Hidden after gtk_widget_show_all(), which would show the empty label again if the order were
    // reversed.
    gtk_widget_hide(GTK_WIDGET(shown.failure));
    gtk_window_present(GTK_WINDOW(window.get()));

    // Blocks until a handler, or a termination request, ends the loop. Only an installation sets
    // the flag, so quitting, closing and termination otherwise return false.
    gui::run_main_loop();
    return shown.installed;
}

} // namespace first_run
