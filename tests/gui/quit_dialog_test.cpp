// Escape on the form with the real keyboard (XTest through the X server): with a list's popup
// open it closes the popup only; then it asks whether to quit, says that the form is lost,
// and lays its two buttons out apart, inside the dialog and the screen. Built into the test
// programs of each screen size.

#include <cstdlib>

#include <X11/keysym.h>

#include "tests/gui/WindowTest.h"
#include "tests/support/XInput.h"
#include "velorin_gui/interface.h"

using namespace window_test;

namespace {

// `widget`'s allocation in the coordinates of its top-level window.
GdkRectangle placed(GtkWidget* widget) {
    GtkAllocation own;
    gtk_widget_get_allocation(widget, &own);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    return {x, y, own.width, own.height};
}

class QuitDialog : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        open("clinicien");
        gui::session().show_page("form_presentiel_1");
        gtk_window_present(gui::session().window_main);
        ASSERT_TRUE(spin_until([] { return gtk_window_is_active(gui::session().window_main) == TRUE; }));
        // Marks the moment every key event sent before a tap of "a" has been handled.
        g_signal_connect(gui::session().window_main, "key-release-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer seen) {
                             if (event->keyval == GDK_KEY_a)
                                 ++*static_cast<int*>(seen);
                             return FALSE;
                         }),
                         &marks);
    }

    // Taps `keysym` on the X server's keyboard and waits until the window has handled it.
    void tap(unsigned long keysym) {
        const int before = marks;
        keyboard.tapKey(keysym);
        keyboard.tapKey(XK_a);
        ASSERT_TRUE(spin_until([&] { return marks > before; }));
    }

    test_support::XInput keyboard{std::getenv("DISPLAY")};
    int marks = 0;
};

TEST_F(QuitDialog, EscapeClosesAnOpenListFirstThenAsksWithItsButtonsApart) {
    const GdkRectangle screen = gui::get_screen_size();
    answer_dialogs([&](GtkDialog* dialog) {
        GtkWidget* window = GTK_WIDGET(dialog);
        GtkWidget* resume = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
        GtkWidget* quit = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
        EXPECT_TRUE(spin_until([&] {
            return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(quit) > 1 &&
                   gtk_widget_get_allocated_width(resume) > 1;
        }));
        const GdkRectangle whole{0, 0, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window)};
        const GdkRectangle first = placed(resume);
        const GdkRectangle second = placed(quit);
        EXPECT_FALSE(gdk_rectangle_intersect(&first, &second, nullptr))
            << "buttons at " << first.x << "," << first.y << " " << first.width << "x" << first.height << " and "
            << second.x << "," << second.y << " " << second.width << "x" << second.height;
        EXPECT_TRUE(inside(first, whole));
        EXPECT_TRUE(inside(second, whole));
        EXPECT_LE(whole.width, screen.width);
        EXPECT_LE(whole.height, screen.height);
        return GTK_RESPONSE_CANCEL;
    });

    GtkComboBox* months = GTK_COMBO_BOX(widget("mois_naissance"));
    gtk_widget_grab_focus(GTK_WIDGET(months));
    gtk_combo_box_popup(months);
    auto popup_shown = [months] {
        gboolean shown = FALSE;
        g_object_get(months, "popup-shown", &shown, nullptr);
        return shown == TRUE;
    };
    ASSERT_TRUE(spin_until(popup_shown));
    tap(XK_Escape);
    EXPECT_FALSE(popup_shown());
    EXPECT_TRUE(dialogs.empty()) << "Escape on an open list asked: " << dialogs.front().primary;
    EXPECT_EQ(page(), "form_presentiel_1");

    // The dialog takes the keyboard once it shows: no mark follows this tap.
    keyboard.tapKey(XK_Escape);
    ASSERT_TRUE(spin_until([this] { return !dialogs.empty(); }));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "Voulez-vous quitter Velorin ?");
    EXPECT_EQ(dialogs[0].secondary,
              "Les informations du patient saisies dans le formulaire n'ont pas été enregistrées : elles seront "
              "perdues.");
    EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Reprendre", "Quitter"}));
    EXPECT_EQ(page(), "form_presentiel_1");
}

} // namespace
