/*
 * Draws text, lines and filled boxes into a PDF that is built in memory. Cairo passes its output
 * to append(), which adds it to the canvas's bytes. Plain text, measuring and markup share
 * lay_out(), and differ in how they fill the layout and whether they pass a colour. next_page()
 * moves cairo and the page counter together, because bookmark() builds its target from that
 * counter. finish() closes the last page and moves the bytes out, so it has to be the last call.
 */
#include "tools/service/pdf_canvas.h"

#include <cairo-pdf.h>

#include <functional>
#include <stdexcept>

#include "owners/pango_owners.h"

namespace report {

namespace {

// `closure` is the address of the canvas's `bytes`, which the surface keeps; that is why a canvas
// must stay where it was constructed.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct FontDescription {
    explicit FontDescription(const Font& font) : owned(owner::adopt(pango_font_description_new())) {
        // DejaVu carries every accented letter and the symbols the plots' legends use.
        pango_font_description_set_family(owned.get(), font.mono ? "DejaVu Sans Mono" : "DejaVu Sans");
        pango_font_description_set_weight(owned.get(), font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // Pango counts in 1/1024 of a point: size 9 becomes 9216, and fractional sizes such as 8.5
        // survive as 8704.
        pango_font_description_set_size(owned.get(), static_cast<int>(font.size * PANGO_SCALE));
    }
    owner::Owned<PangoFontDescription> owned;
};

} // namespace

// The members' order matters: `bytes` is declared before the surface, so it exists before cairo
// can write and is destroyed after the surface, which may still write when released. The context
// is likewise released before the surface it draws on.
PdfCanvas::PdfCanvas(const std::string& title)
    : surface(owner::adopt(cairo_pdf_surface_create_for_stream(append, &bytes, PAGE_WIDTH, PAGE_HEIGHT))),
      cairo(owner::adopt(cairo_create(surface.get()))) {
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "velorin-service");
}

double PdfCanvas::lay_out(double x, double y, double width, Font font, Align align, const std::optional<Colour>& colour,
                          const std::function<void(PangoLayout*)>& set) {
    const owner::Owned<PangoLayout> layout = owner::adopt(pango_cairo_create_layout(cairo.get()));
    // Font sizes are points on the page, not pixels of a 96 dpi screen.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout.get()), 72);
    // The layout was made before the resolution changed and has to be told, or it could keep
    // measurements made with the old one.
    pango_layout_context_changed(layout.get());
    const FontDescription description(font);
    pango_layout_set_font_description(layout.get(), description.owned.get());
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    // Breaks between words where possible, and inside a word only when that word alone is wider
    // than the box.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), align == Align::left     ? PANGO_ALIGN_LEFT
                                             : align == Align::centre ? PANGO_ALIGN_CENTER
                                                                      : PANGO_ALIGN_RIGHT);
    set(layout.get());
    // Without a colour nothing reaches the page, but the layout is the same, so a measured height
    // equals the drawn one.
    if (colour) {
        cairo_set_source_rgb(cairo.get(), colour->r, colour->g, colour->b);
        // Pango places the layout's top left corner at the current point, not its first baseline.
        cairo_move_to(cairo.get(), x, y);
        pango_cairo_show_layout(cairo.get(), layout.get());
    }
    int height = 0;
    pango_layout_get_size(layout.get(), nullptr, &height);
    // Back from Pango units to points: 11264 / 1024 gives 11.
    return static_cast<double>(height) / PANGO_SCALE;
}

double PdfCanvas::text(double x, double y, double width, const std::string& text, Font font, Align align,
                       Colour colour) {
    return lay_out(x, y, width, font, align, colour,
                   [&text](PangoLayout* layout) { pango_layout_set_text(layout, text.c_str(), -1); });
}

// Position and alignment are fixed here because neither changes where lines break, and so neither
// changes the height.
double PdfCanvas::text_height(double width, const std::string& text, Font font) {
    return lay_out(0, 0, width, font, Align::left, std::nullopt,
                   [&text](PangoLayout* layout) { pango_layout_set_text(layout, text.c_str(), -1); });
}

// Pango parses this text, so a literal "&" or "<" must arrive escaped. The default colour is black
// and applies where the markup sets none.
double PdfCanvas::markup(double x, double y, double width, const std::string& markup, Font font) {
    return lay_out(x, y, width, font, Align::left, Colour{},
                   [&markup](PangoLayout* layout) { pango_layout_set_markup(layout, markup.c_str(), -1); });
}

// The stroke is centred on the line: a horizontal rule at y = 100 with width 0.5 covers 99.75 to
// 100.25.
void PdfCanvas::rule(double x1, double y1, double x2, double y2, double width, Colour colour) {
    cairo_set_source_rgb(cairo.get(), colour.r, colour.g, colour.b);
    cairo_set_line_width(cairo.get(), width);
    cairo_move_to(cairo.get(), x1, y1);
    cairo_line_to(cairo.get(), x2, y2);
    cairo_stroke(cairo.get());
}

void PdfCanvas::fill_rectangle(double x, double y, double width, double height, Colour colour) {
    cairo_set_source_rgb(cairo.get(), colour.r, colour.g, colour.b);
    cairo_rectangle(cairo.get(), x, y, width, height);
    cairo_fill(cairo.get());
}

void PdfCanvas::next_page() {
    cairo_show_page(cairo.get());
    ++page;
}

void PdfCanvas::bookmark(const std::string& title) {
    // Cairo counts pages from 1, as `page` does. The entry points to the page being drawn now, so
    // call this after next_page() for a section that starts there.
    const std::string target = "page=" + std::to_string(page);
    cairo_pdf_surface_add_outline(surface.get(), CAIRO_PDF_OUTLINE_ROOT, title.c_str(), target.c_str(),
                                  cairo_pdf_outline_flags_t{});
}

std::string PdfCanvas::finish() {
    // Emits the page in progress, so n calls of next_page() give n + 1 pages. Calling next_page()
    // just before finish() leaves a blank last page.
    cairo_show_page(cairo.get());
    // Finishing writes the rest of the document through append(); before this the bytes are
    // incomplete and a write error may not show yet.
    cairo_surface_finish(surface.get());
    if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("the report's PDF could not be made: ") + cairo_status_to_string(status));
    return std::move(bytes);
}

} // namespace report
