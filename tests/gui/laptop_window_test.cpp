// The operator window on one screen size of the laptops and desktops a clinic uses (the build
// makes a program of this file for each size): every page shows all its fields and buttons
// within the window, without scrolling; and its dialogs are laid out within the screen and
// root font (quit_dialog_test.cpp, on the most common laptop screen).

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

// What the operator acts on; a table that scrolls inside itself counts by its scroller.
bool is_control(GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) || GTK_IS_ENTRY(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_TEXT_VIEW(widget) ||
           GTK_IS_TREE_VIEW(widget);
}

struct Control {
    std::string name;
    GdkRectangle place; // in the window's coordinates
};

void collect_controls(GtkWidget* widget, GtkWidget* window, std::vector<Control>& controls) {
    if (!gtk_widget_get_visible(widget))
        return;
    if (is_control(widget)) {
        GtkWidget* shown = widget;
        if (GTK_IS_TREE_VIEW(widget))
            shown = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
        Control control{gtk_widget_get_name(widget), {}};
        gtk_widget_translate_coordinates(shown, window, 0, 0, &control.place.x, &control.place.y);
        control.place.width = gtk_widget_get_allocated_width(shown);
        control.place.height = gtk_widget_get_allocated_height(shown);
        controls.push_back(control);
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next)
            collect_controls(GTK_WIDGET(child->data), window, controls);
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
    if (std::string(GetParam()) == "correspondances")
        click("login_clinicien_correspondances");
    gui::show_page(GetParam());
    GtkWidget* page = gtk_stack_get_visible_child(gui::state().main_stack);
    ASSERT_TRUE(spin_until([&] {
        spin_pending();
        return gtk_widget_get_mapped(page) && gtk_widget_get_allocated_height(page) > 1;
    }));

    std::vector<Control> controls;
    collect_controls(page, window, controls);
    EXPECT_FALSE(controls.empty());
    for (const Control& control : controls) {
        const GdkRectangle& r = control.place;
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= screen.width && r.y + r.height <= screen.height)
            << control.name << " lies at " << r.width << "x" << r.height << "+" << r.x << "+" << r.y
            << ", outside the window of " << screen.width << "x" << screen.height;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageFits, ::testing::ValuesIn(PAGES),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace

int main(int argc, char** argv) { return window_test::run_all(argc, argv, SCREEN_WIDTH, SCREEN_HEIGHT); }
