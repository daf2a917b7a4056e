#pragma once
// A PDF document drawn with cairo, A4 portrait in points, and text laid out with Pango:
// the report's pages are drawn here, and its plots into the same cairo context.

#include <pango/pangocairo.h>

#include <functional>
#include <optional>
#include <string>

#include "owners/cairo_owners.h"

namespace report {

inline constexpr double PAGE_WIDTH = 595.28; // A4, points
inline constexpr double PAGE_HEIGHT = 841.89;

struct Font {
    double size = 9;
    bool bold = false;
    bool mono = false;
};

enum class Align { left, centre, right };

struct Colour {
    double r = 0, g = 0, b = 0;
};

class PdfCanvas {
public:
    // `title` goes into the document's information.
    explicit PdfCanvas(const std::string& title);
    PdfCanvas(const PdfCanvas&) = delete;
    PdfCanvas& operator=(const PdfCanvas&) = delete;

    cairo_t* context() const { return cairo.get(); }

    // Draws `text` (plain text, no markup) in a box `width` wide whose top left corner is
    // (x, y), wrapping at word boundaries; returns the height it took.
    double text(double x, double y, double width, const std::string& text, Font font = {}, Align align = Align::left,
                Colour colour = {});
    // The height text() would take, without drawing.
    double text_height(double width, const std::string& text, Font font = {});
    // The same with Pango markup, for coloured symbols.
    double markup(double x, double y, double width, const std::string& markup, Font font = {});
    void rule(double x1, double y1, double x2, double y2, double width = 0.5, Colour colour = {});
    void fill_rectangle(double x, double y, double width, double height, Colour colour);

    void next_page();
    // An entry of the document's outline (the reader's bookmarks) that opens the current page.
    void bookmark(const std::string& title);
    // Ends the document and returns the PDF's bytes. Throws std::runtime_error when cairo
    // failed to make it.
    std::string finish();

private:
    // Lays out a text and returns its height; draws it at (x, y) unless `colour` is absent.
    double lay_out(double x, double y, double width, Font font, Align align, const std::optional<Colour>& colour,
                   const std::function<void(PangoLayout*)>& set);

    std::string bytes;
    int page = 1;
    owner::Owned<cairo_surface_t> surface;
    owner::Owned<cairo_t> cairo;
};

} // namespace report
