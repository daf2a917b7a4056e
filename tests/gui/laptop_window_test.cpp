// The operator window on one screen size of the laptops and desktops a clinic uses (the build
// makes a program of this file for each size): every page shows all its fields and buttons
// within the window, without scrolling, and a list opens in its field's type. On the most
// common laptop screen, 1366x768, its dialogs too are laid out within the screen and root font
// (quit_dialog_test.cpp).

#include <algorithm>
#include <string>
#include <vector>

#include "tests/gui/WindowTest.h"
#include "velorin_gui/interface.h"

using namespace window_test;

namespace {

const char* const PAGES[] = {"login_clinicien",
                             "login_patient",
                             "test_type",
                             "form_presentiel_1",
                             "form_presentiel_2",
                             "display_id_patient",
                             "test_distance_1",
                             "test_distance_2",
                             "fin_test",
                             "apprentissage_non_concluant",
                             "erreur",
                             "enregistrer_resultats_clinicien",
                             "enregistrer_resultats_patient",
                             "demander_cpte_rendu",
                             "envoyer_resultats_patient",
                             "nouveau_patient",
                             "confirmer_suppression",
                             "quitter_patient",
                             "correspondances"};

// What the operator acts on.
bool is_control(GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) || GTK_IS_ENTRY(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_TEXT_VIEW(widget) ||
           GTK_IS_TREE_VIEW(widget);
}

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
// around that one.
void collect_controls(GtkWidget* widget, GtkWidget* window, GdkRectangle view, std::vector<Control>& controls) {
    if (!gtk_widget_get_visible(widget))
        return;
    if (GTK_IS_SCROLLED_WINDOW(widget) && GTK_IS_TREE_VIEW(gtk_bin_get_child(GTK_BIN(widget)))) {
        controls.push_back({gtk_widget_get_name(gtk_bin_get_child(GTK_BIN(widget))), place_of(widget, window), view});
        return;
    }
    if (is_control(widget)) {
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
            collect_controls(GTK_WIDGET(child->data), window, view, controls);
        g_list_free(children);
    }
}

class PageFits : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PageFits, EveryFieldAndButtonOfThePageLiesWithinTheWindow) {
    const GdkRectangle screen = gui::get_screen_size();
    open("clinicien");
    GtkWidget* window = GTK_WIDGET(gui::state().window_main);
    ASSERT_TRUE(spin_until([&] {
        return gtk_widget_get_allocated_width(window) == screen.width &&
               gtk_widget_get_allocated_height(window) == screen.height;
    })) << "the window never filled the screen";
    gtk_stack_set_transition_type(gui::state().main_stack, GTK_STACK_TRANSITION_TYPE_NONE);
    if (std::string(GetParam()) == "correspondances") {
        // Rows as long as real ones, which widen the table's columns.
        for (const char* prenom : {"Zoé", "Marie-Hélène"}) {
            runner->prepare_patient(stored_patient(prenom));
            runner->append_patient_to_csvlog();
        }
        click("login_clinicien_correspondances");
    }
    gui::show_page(GetParam());
    GtkWidget* page = gtk_stack_get_visible_child(gui::state().main_stack);
    ASSERT_TRUE(spin_until([&] {
        spin_pending();
        return gtk_widget_get_mapped(page) && gtk_widget_get_allocated_height(page) > 1;
    }));

    std::vector<Control> controls;
    collect_controls(page, window, {0, 0, screen.width, screen.height}, controls);
    EXPECT_FALSE(controls.empty());
    if (std::string(GetParam()) == "correspondances") {
        for (const char* viewer_part : {"search_button", "correspondances_table"})
            EXPECT_TRUE(std::ranges::any_of(controls, [&](const Control& c) { return c.name == viewer_part; }))
                << viewer_part;
    }
    for (const Control& control : controls) {
        const GdkRectangle &r = control.place, &v = control.view;
        EXPECT_TRUE(r.x >= v.x && r.y >= v.y && r.x + r.width <= v.x + v.width && r.y + r.height <= v.y + v.height)
            << control.name << " lies at " << r.width << "x" << r.height << "+" << r.x << "+" << r.y
            << ", outside the view of " << v.width << "x" << v.height << "+" << v.x << "+" << v.y << " at "
            << screen.width << "x" << screen.height;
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
    gui::show_page("form_presentiel_1");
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

INSTANTIATE_TEST_SUITE_P(Pages, PageFits, ::testing::ValuesIn(PAGES),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace

int main(int argc, char** argv) { return window_test::run_all(argc, argv, SCREEN_WIDTH, SCREEN_HEIGHT); }
