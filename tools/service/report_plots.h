#pragma once
// The report's plots, drawn with PLplot's cairo driver into the report's own page: the
// response time of every trial by its position in each test, and the distributions of the
// correct response times of tests A, B and C side by side.

#include "tools/service/pdf_canvas.h"
#include "tools/service/report_texts.h"
#include "tools/service/scoring.h"

namespace report {

// Whether any test proper has trials to plot.
bool has_plots(const scoring::Results& results);

// Draws the plots page on the canvas's current page, between `top` and `bottom` (points
// from the top of the page). Throws std::runtime_error, having drawn nothing, when PLplot
// cannot load its cairo device.
void draw_plots(PdfCanvas& canvas, const scoring::Results& results, const Texts& texts, double top, double bottom);

} // namespace report
