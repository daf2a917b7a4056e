// The operator window on a screen one pixel lower than full HD: the smaller root font and the
// fourteen pictures scaled to the screen.

#include <string>

#include "tests/gui/WindowTest.h"
#include "velorin_gui/interface.h"

using namespace window_test;

namespace {

using SmallScreen = WindowTest;

TEST_F(SmallScreen, BelowTenEightyPixelsTheFontIsSmallerAndEveryPictureIsScaledToTheScreen) {
    open("clinicien");
    EXPECT_EQ(gui::get_screen_size().height, 1079);
    gchar* font = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &font, nullptr);
    EXPECT_STREQ(font, "Poppins 25");
    g_free(font);

    // Truncated to whole pixels: 0.3 x 1079 = 323.7 and 0.1 x 1079 = 107.9, both pictures square.
    const struct {
        const char* prefix;
        int count;
        int side;
    } families[] = {{"vl_logo_", 10, 323}, {"next_", 4, 107}};
    for (const auto& family : families)
        for (int n = 1; n <= family.count; ++n) {
            const std::string name = family.prefix + std::to_string(n);
            GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(widget(name)));
            ASSERT_NE(picture, nullptr) << name;
            EXPECT_EQ(gdk_pixbuf_get_height(picture), family.side) << name;
            EXPECT_EQ(gdk_pixbuf_get_width(picture), family.side) << name;
        }
}

} // namespace

int main(int argc, char** argv) { return window_test::run_all(argc, argv, 1920, 1079); }
