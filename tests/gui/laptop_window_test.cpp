// The operator window on one screen size of the laptops and desktops a clinic uses (the
// test runs this program once per size, naming it in VELORIN_XVFB_SIZE): every page shows all
// its fields and buttons within the window, without scrolling, and a list opens in its field's
// type; the first-run window shows its logo, texts and buttons whole, and its file chooser lies
// within the screen with room for the files beside its places; the dialogs too are laid out
// within the screen and root font (quit_dialog_test.cpp).

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/gui/WindowTest.h"
#include "tests/gui/window_pages.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_gui/Popup.h"
#include "velorin_gui/first_run.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/outbox.h"
#include "velorin_store/config.h"
#include "velorin_store/translation.h"

using namespace window_test;

namespace {

// What the operator acts on.
bool is_control(GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) || GTK_IS_ENTRY(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_TEXT_VIEW(widget) ||
           GTK_IS_TREE_VIEW(widget);
}

// What the operator acts on or reads: a window of explanations is whole only with its texts and
// pictures in view too.
bool is_shown_part(GtkWidget* widget) { return is_control(widget) || GTK_IS_LABEL(widget) || GTK_IS_IMAGE(widget); }

struct Control {
    std::string name;
    GdkRectangle place; // in the window's coordinates
    GdkRectangle view;  // the part of the window that its scrollers let through
};

GdkRectangle place_of(GtkWidget* widget, GtkWidget* window) {
    GdkRectangle place{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
    gtk_widget_translate_coordinates(widget, window, 0, 0, &place.x, &place.y);
    return place;
}

// A table may scroll inside itself: it counts by its own scroller, seen through the scrollers
// around that one. Only what is on screen counts: a path bar or a stack unmaps what it hides.
void collect_controls(GtkWidget* widget, GtkWidget* window, GdkRectangle view, std::vector<Control>& controls,
                      bool (*counts)(GtkWidget*) = is_control) {
    if (!gtk_widget_get_mapped(widget))
        return;
    if (GTK_IS_SCROLLED_WINDOW(widget) && GTK_IS_TREE_VIEW(gtk_bin_get_child(GTK_BIN(widget)))) {
        controls.push_back({gtk_widget_get_name(gtk_bin_get_child(GTK_BIN(widget))), place_of(widget, window), view});
        return;
    }
    if (counts(widget)) {
        controls.push_back({gtk_widget_get_name(widget), place_of(widget, window), view});
        return;
    }
    if (GTK_IS_SCROLLED_WINDOW(widget)) {
        const GdkRectangle scroller = place_of(widget, window);
        gdk_rectangle_intersect(&view, &scroller, &view);
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next)
            collect_controls(GTK_WIDGET(child->data), window, view, controls, counts);
        g_list_free(children);
    }
}

std::string shown(const GdkRectangle& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

void expect_in_view(const std::vector<Control>& controls) {
    const GdkRectangle screen = gui::get_screen_size();
    for (const Control& control : controls)
        EXPECT_TRUE(inside(control.place, control.view))
            << control.name << " lies at " << shown(control.place) << ", outside the view of " << shown(control.view)
            << " at " << screen.width << "x" << screen.height;
}

// The open window, once it fills the screen, turns its pages at once.
void fill_the_screen() {
    const GdkRectangle screen = gui::get_screen_size();
    GtkWidget* window = GTK_WIDGET(gui::session().window_main);
    ASSERT_TRUE(spin_until([&] {
        return gtk_widget_get_allocated_width(window) == screen.width &&
               gtk_widget_get_allocated_height(window) == screen.height;
    })) << "the window never filled the screen";
    gtk_stack_set_transition_type(gui::session().main_stack, GTK_STACK_TRANSITION_TYPE_NONE);
}

// What the operator acts on in the page `name` of the open window, once it is laid out.
std::vector<Control> controls_of_page(const char* name) {
    const GdkRectangle screen = gui::get_screen_size();
    gui::session().show_page(name);
    GtkWidget* page = gtk_stack_get_visible_child(gui::session().main_stack);
    EXPECT_TRUE(spin_until([&] {
        spin_pending();
        return gtk_widget_get_mapped(page) && gtk_widget_get_allocated_height(page) > 1;
    })) << name
        << " was never laid out";
    std::vector<Control> controls;
    collect_controls(page, GTK_WIDGET(gui::session().window_main), {0, 0, screen.width, screen.height}, controls);
    return controls;
}

class PageFits : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PageFits, EveryFieldAndButtonOfThePageLiesWithinTheWindow) {
    open("clinicien");
    ASSERT_NO_FATAL_FAILURE(fill_the_screen());
    if (std::string(GetParam()) == "correspondances") {
        // Rows as long as real ones, which widen the table's columns.
        for (const char* prenom : {"Zoé", "Marie-Hélène"}) {
            runner->prepare_patient(stored_patient(prenom));
            runner->append_patient_to_csvlog();
        }
        click("login_clinicien_correspondances");
    }
    const std::vector<Control> controls = controls_of_page(GetParam());
    EXPECT_FALSE(controls.empty());
    if (std::string(GetParam()) == "correspondances") {
        for (const char* viewer_part : {"search_button", "correspondances_table"})
            EXPECT_TRUE(std::ranges::any_of(controls, [&](const Control& c) { return c.name == viewer_part; }))
                << viewer_part;
    }
    expect_in_view(controls);
}

// More results waiting to be sent than the notice lists at once: the first page of each mode
// holds the outbox's notice, its list and its button above the page's own buttons, and all of
// them stay within the window.
class WaitingResultsFit : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaitingResultsFit, TheFirstPageWithItsOutboxNoticeLiesWithinTheWindow) {
    const std::string mode = GetParam();
    open(mode);
    const std::filesystem::path results = VLGuiConfig::get_datadir() / TestRunner::RESULTS_VELORIN_DIR;
    std::filesystem::create_directories(results);
    for (const char* prenom : {"Zoé", "Marie-Hélène", "Anne", "Jean-François", "Léa"}) {
        const std::filesystem::path result = results / (std::string(prenom) + ".bin");
        test_helpers::write_file(result, "sealed");
        outbox::keep(mode == "patient" ? outbox::Kind::resultats : outbox::Kind::compte_rendu, result,
                     stored_patient(prenom));
    }
    ASSERT_NO_FATAL_FAILURE(fill_the_screen());
    gui::session().show_page("test_type");
    const char* first_page = mode == "patient" ? "login_patient" : "login_clinicien";
    gui::session().show_page(first_page);
    // The notice is shown as its page is: its place follows one layout later.
    GtkWidget* send = widget("outbox_send");
    ASSERT_TRUE(spin_until([&] {
        spin_pending();
        return gtk_widget_get_mapped(send) && gtk_widget_get_allocated_width(send) > 1;
    })) << "the notice is not shown";
    const std::vector<Control> controls = controls_of_page(first_page);
    EXPECT_TRUE(std::ranges::any_of(controls, [](const Control& c) { return c.name == "outbox_send"; }))
        << "the notice is not shown";
    expect_in_view(controls);
}

INSTANTIATE_TEST_SUITE_P(Modes, WaitingResultsFit, ::testing::Values("clinicien", "patient"));

std::vector<Control> shown_parts(GtkWidget* window, bool (*counts)(GtkWidget*)) {
    std::vector<Control> parts;
    collect_controls(window, window,
                     {0, 0, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window)}, parts,
                     counts);
    return parts;
}

// Waits until `window` is on screen and laid out at the size the window manager gave it, each
// of its controls in its place. A file chooser adds its path bar's buttons as the folder
// loads, after the window has its size: they show at GTK's first allocation, 1x1, until the
// next layout.
void wait_laid_out(GtkWidget* window) {
    int width = 0;
    int height = 0;
    ASSERT_TRUE(spin_until([&] {
        spin_pending();
        GdkWindow* shown = gtk_widget_get_window(window);
        if (!gtk_widget_get_mapped(window) || shown == nullptr)
            return false;
        const bool settled = gtk_widget_get_allocated_width(window) == width &&
                             gtk_widget_get_allocated_height(window) == height &&
                             width == gdk_window_get_width(shown) && height == gdk_window_get_height(shown);
        width = gtk_widget_get_allocated_width(window);
        height = gtk_widget_get_allocated_height(window);
        return settled && std::ranges::none_of(shown_parts(window, is_control), [](const Control& control) {
                   return control.place.width <= 1 && control.place.height <= 1;
               });
    })) << "the window's layout never settled";
}

GtkWidget* first_of_type(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
            found = first_of_type(GTK_WIDGET(child->data), type);
        g_list_free(children);
    }
    return found;
}

// In both languages, whose texts wrap differently; the chooser holds a configuration to pick.
using FirstRunWindow = WindowTest;

TEST_F(FirstRunWindow, AndItsFileChooserFitTheScreen) {
    const GdkRectangle screen = gui::get_screen_size();
    test_helpers::write_file(dir / "invitation.velorin_config", configuration("patient").dump());
    for (const char* lang : {"fr", "en"}) {
        SCOPED_TRACE(lang);
        translation::change_lang(lang);
        bool chooser_seen = false;
        gui::set_dialog_runner([&](GtkDialog* dialog) {
            GtkWidget* chooser = GTK_WIDGET(dialog);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.path().c_str());
            gtk_window_present(GTK_WINDOW(dialog));
            wait_laid_out(chooser);
            chooser_seen = true;
            GdkRectangle frame;
            gdk_window_get_frame_extents(gtk_widget_get_window(chooser), &frame);
            EXPECT_TRUE(inside(frame, screen)) << "the chooser lies at " << shown(frame);
            const std::vector<Control> controls = shown_parts(chooser, is_control);
            EXPECT_GE(controls.size(), 3U) << "the file list and the two buttons";
            expect_in_view(controls);
            GtkWidget* places = first_of_type(chooser, GTK_TYPE_PLACES_SIDEBAR);
            EXPECT_NE(places, nullptr);
            if (places != nullptr) {
                // The files keep most of the chooser, and the places little of the screen.
                const int width = gtk_widget_get_allocated_width(places);
                EXPECT_LE(width, gtk_widget_get_allocated_width(chooser) / 3)
                    << "the places take " << width << " of the chooser's " << gtk_widget_get_allocated_width(chooser)
                    << " pixels";
                EXPECT_LE(width, screen.width / 5) << "the places take " << width << " pixels of the screen";
            }
            return GTK_RESPONSE_CANCEL;
        });
        NextTurn check([&] {
            gui::quit_main_loop(); // whatever a failed assertion below leaves undone
            GtkWidget* window = nullptr;
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* t = toplevels; t != nullptr; t = t->next)
                if (gui::find_child(GTK_WIDGET(t->data), "first_run_open") != nullptr)
                    window = GTK_WIDGET(t->data);
            g_list_free(toplevels);
            ASSERT_NE(window, nullptr);
            // Maximised, its frame covers the screen; the window is laid out once its own size
            // has followed.
            GdkRectangle frame{};
            ASSERT_TRUE(spin_until([&] {
                GdkWindow* shown = gtk_widget_get_window(window);
                if (shown == nullptr || !(gdk_window_get_state(shown) & GDK_WINDOW_STATE_MAXIMIZED))
                    return false;
                gdk_window_get_frame_extents(shown, &frame);
                return frame.width == screen.width && frame.height == screen.height &&
                       gtk_widget_get_allocated_width(window) == gdk_window_get_width(shown) &&
                       gtk_widget_get_allocated_height(window) == gdk_window_get_height(shown);
            })) << "the window was never maximised to the screen; its frame lies at "
                << shown(frame);
            wait_laid_out(window);
            const std::vector<Control> parts = shown_parts(window, is_shown_part);
            EXPECT_GE(parts.size(), 5U) << "the logo, the title, the text and the two buttons";
            expect_in_view(parts);
            gtk_button_clicked(GTK_BUTTON(gui::find_child(window, "first_run_open")));
        });
        EXPECT_FALSE(first_run::run_window());
        EXPECT_TRUE(check.ran);
        EXPECT_TRUE(chooser_seen);
        gui::set_dialog_runner(nullptr);
    }
}

int font_size(GtkWidget* widget) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    PangoFontDescription* font = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_FONT, &font, nullptr);
    const int size = pango_font_description_get_size(font);
    pango_font_description_free(font);
    return size;
}

using DropDown = WindowTest;

TEST_F(DropDown, AListOpensInItsFieldsType) {
    open("clinicien");
    gui::session().show_page("form_presentiel_1");
    GtkComboBox* list = GTK_COMBO_BOX(widget("mois_naissance"));
    gtk_combo_box_popup(list);
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(list));
    ASSERT_NE(menus, nullptr) << "the list opened no menu";
    GList* items = gtk_container_get_children(GTK_CONTAINER(menus->data));
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(font_size(GTK_WIDGET(items->data)), font_size(gtk_bin_get_child(GTK_BIN(list))));
    g_list_free(items);
    gtk_combo_box_popdown(list);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageFits, ::testing::ValuesIn(WINDOW_PAGES),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace

int main(int argc, char** argv) {
    try {
        const auto size = test_support::screenSizeFromEnvironment("1366x768");
        return window_test::run_all(argc, argv, size.width, size.height);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
