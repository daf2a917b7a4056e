#include "tools/service/report_plots.h"

#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "owners/glib_owners.h"

using scoring::Outcome;
using scoring::Stage;
using scoring::TestResult;
using scoring::Trial;

namespace report {

namespace {

// Colour map 0 entries, set once per session.
enum Pen { paper = 0, ink = 1, hit_pen = 2, commission_pen = 3, omission_pen = 4, anticipation_pen = 5, quiet_pen = 6 };

struct PenColour {
    Pen pen;
    int r, g, b;
    const char* hex; // the same colour for the legend's markup
};

const PenColour pens[] = {
    {paper, 255, 255, 255, "#ffffff"},       {ink, 0, 0, 0, "#000000"},
    {hit_pen, 31, 119, 180, "#1f77b4"},      {commission_pen, 214, 39, 40, "#d62728"},
    {omission_pen, 255, 127, 14, "#ff7f0e"}, {anticipation_pen, 148, 103, 189, "#9467bd"},
    {quiet_pen, 140, 140, 140, "#8c8c8c"},
};

// How each outcome is marked in the position plots, and where a trial without a time goes.
struct Mark {
    Outcome outcome;
    Pen pen;
    const char* symbol;
    double height; // share of the axis height for trials without a time; unused for times
};

const Mark marks[] = {
    {Outcome::hit, hit_pen, "●", 0},
    {Outcome::commission, commission_pen, "×", 0},
    {Outcome::omission, omission_pen, "○", 0.95},
    {Outcome::anticipation, anticipation_pen, "▲", 0.05},
    {Outcome::correct_rejection, quiet_pen, "◇", 0.05},
    {Outcome::no_result, quiet_pen, "?", 0.5},
};

constexpr double TEXT_SCALE = 0.75;
constexpr double SYMBOL_SCALE = 0.5;

constexpr const char* DEVICE = "extcairo";

int exit_handler(const char* message) {
    // PLplot ends the process after a fatal error (finding no device at all is one): say what
    // happened in our words, and end it here, before PLplot adds its own banner.
    std::fprintf(stderr, "velorin-service: the plotting library failed: %s\n", message);
    std::exit(1);
}

// PLplot loads its devices at run time. Asked for one it cannot load, it would offer a menu
// of the others on standard input and write the chosen one's file into the working folder:
// the report refuses instead, before PLplot draws anything.
void require_device() {
    std::vector<const char*> menu(128);
    std::vector<const char*> names(menu.size());
    const char** menu_entries = menu.data();
    const char** name_entries = names.data();
    int count = static_cast<int>(names.size());
    plgDevs(&menu_entries, &name_entries, &count);
    const auto listed = names.begin() + std::max(count, 0);
    if (std::none_of(names.begin(), listed, [](const char* name) { return std::strcmp(name, DEVICE) == 0; }))
        throw std::runtime_error(std::string("cannot draw the report's plots: PLplot has no device ") + DEVICE +
                                 " (its cairo driver, Debian's package plplot-driver-cairo, is not installed)");
}

// One PLplot session drawing into the canvas's page, page units in points.
class PlotSession {
public:
    explicit PlotSession(cairo_t* context) : context(context) {
        plsexit(exit_handler);
        require_device();
        // PLplot leaves its own transformation on the context; the page's text after the
        // plots needs the page's.
        cairo_save(context);
        plsdev(DEVICE);
        plspage(0, 0, static_cast<PLINT>(PAGE_WIDTH), static_cast<PLINT>(PAGE_HEIGHT), 0, 0);
        plscmap0n(static_cast<PLINT>(std::size(pens)));
        for (const PenColour& colour : pens)
            plscol0(colour.pen, colour.r, colour.g, colour.b);
        plinit();
        pl_cmd(PLESC_DEVINIT, context);
        pladv(0);
        plschr(0, TEXT_SCALE);
    }
    PlotSession(const PlotSession&) = delete;
    PlotSession& operator=(const PlotSession&) = delete;
    ~PlotSession() {
        plend();
        cairo_restore(context);
    }

private:
    cairo_t* context;
};

// A viewport given in page points from the top left, as PLplot's normalised page
// coordinates (origin at the bottom left).
void viewport(double left, double top, double right, double bottom) {
    plvpor(left / PAGE_WIDTH, right / PAGE_WIDTH, 1 - bottom / PAGE_HEIGHT, 1 - top / PAGE_HEIGHT);
}

// A round top for the time axis, shared by every plot so tests compare at a glance.
double time_axis_top(const scoring::Results& results) {
    double longest = 0;
    for (const TestResult& test : results.tests)
        for (const Trial& trial : test.trials)
            if (const auto time = trial.response_time())
                longest = std::max(longest, static_cast<double>(*time));
    return std::max(500.0, std::ceil(longest * 1.1 / 100) * 100);
}

// Quartile by linear interpolation between order statistics (the usual default of R and
// pandas); `sorted` is not empty.
double quantile(const std::vector<double>& sorted, double p) {
    const double h = (static_cast<double>(sorted.size()) - 1) * p;
    const auto below = static_cast<std::size_t>(std::floor(h));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (h - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

void symbols(const std::vector<PLFLT>& x, const std::vector<PLFLT>& y, const char* symbol) {
    plschr(0, SYMBOL_SCALE);
    plstring(static_cast<PLINT>(x.size()), x.data(), y.data(), symbol);
    plschr(0, TEXT_SCALE);
}

// Spreads the points of one column sideways, the same way at every run.
double jitter(std::size_t index) { return (static_cast<double>((index * 7) % 11) - 5) * 0.03; }

std::string test_title(const TestResult& test, const Texts& texts) { return texts.fill("Test {}", {test.letter}); }

// What stands in a plot when a test has no trials.
std::string missing_test_text(const TestResult& test, const Texts& texts) {
    switch (test.stage) {
    case Stage::learning_failed: return texts.tr("apprentissage non concluant");
    case Stage::test_not_run: return texts.tr("arrêté avant le test");
    default: return texts.tr("non passé");
    }
}

void by_position(const TestResult& test, const Texts& texts, double top_ms) {
    const double last = test.trials.empty() ? 16 : static_cast<double>(test.trials.size());
    plcol0(ink);
    plwind(0.5, last + 0.5, 0, top_ms);
    plbox("bcnst", 2, 2, "bcnstv", 0, 0);
    plmtex("t", 0.8, 0.0, 0.0, test_title(test, texts).c_str());
    plmtex("l", 3.8, 0.5, 0.5, texts.tr("TR (ms)").c_str());
    if (test.trials.empty()) {
        plcol0(quiet_pen);
        plptex((last + 1) / 2, top_ms / 2, 1, 0, 0.5, missing_test_text(test, texts).c_str());
        return;
    }
    for (const Mark& mark : marks) {
        std::vector<PLFLT> x;
        std::vector<PLFLT> y;
        for (std::size_t i = 0; i < test.trials.size(); ++i) {
            const Trial& trial = test.trials[i];
            if (trial.outcome != mark.outcome)
                continue;
            x.push_back(static_cast<double>(i + 1));
            const auto time = trial.response_time();
            y.push_back(time ? std::min(static_cast<double>(*time), top_ms) : mark.height * top_ms);
        }
        if (x.empty())
            continue;
        plcol0(mark.pen);
        symbols(x, y, mark.symbol);
    }
}

void box(double centre, const std::vector<double>& sorted) {
    const double half = 0.22;
    const double q1 = quantile(sorted, 0.25);
    const double median = quantile(sorted, 0.5);
    const double q3 = quantile(sorted, 0.75);
    PLFLT box_x[] = {centre - half, centre + half, centre + half, centre - half, centre - half};
    PLFLT box_y[] = {q1, q1, q3, q3, q1};
    plcol0(ink);
    plline(5, box_x, box_y);
    PLFLT whisker_x[] = {centre, centre};
    PLFLT low_y[] = {sorted.front(), q1};
    PLFLT high_y[] = {q3, sorted.back()};
    plline(2, whisker_x, low_y);
    plline(2, whisker_x, high_y);
    PLFLT median_x[] = {centre - half, centre + half};
    PLFLT median_y[] = {median, median};
    plwidth(2.5);
    plline(2, median_x, median_y);
    plwidth(1);
}

void distributions(const scoring::Results& results, const Texts& texts, double top_ms) {
    plcol0(ink);
    plwind(0.5, 3.5, 0, top_ms);
    plbox("bc", 0, 0, "bcnstv", 0, 0);
    plmtex("t", 0.8, 0.0, 0.0, texts.tr("Distribution des TR corrects").c_str());
    plmtex("l", 3.8, 0.5, 0.5, texts.tr("TR (ms)").c_str());
    for (std::size_t t = 0; t < results.tests.size(); ++t) {
        const TestResult& test = results.tests[t];
        const double centre = static_cast<double>(t + 1);
        plcol0(ink);
        plmtex("b", 1.2, centre / 3 - 1.0 / 6, 0.5, test_title(test, texts).c_str());
        std::vector<double> times;
        for (const Trial& trial : test.trials)
            if (trial.outcome == Outcome::hit)
                times.push_back(static_cast<double>(trial.trep));
        if (times.empty()) {
            plcol0(quiet_pen);
            const std::string why =
                test.stage == Stage::done ? texts.tr("aucun TR correct") : missing_test_text(test, texts);
            plptex(centre, top_ms / 2, 1, 0, 0.5, why.c_str());
            continue;
        }
        plmtex("b", 2.4, centre / 3 - 1.0 / 6, 0.5, ("n = " + std::to_string(times.size())).c_str());
        std::vector<PLFLT> x;
        for (std::size_t i = 0; i < times.size(); ++i)
            x.push_back(centre + jitter(i));
        plcol0(hit_pen);
        symbols(x, times, "●");
        std::sort(times.begin(), times.end());
        box(centre, times);
    }
}

std::string legend(const Texts& texts) {
    std::string text;
    for (const Mark& mark : marks) {
        const PenColour& colour = pens[mark.pen];
        std::string what;
        switch (mark.outcome) {
        case Outcome::hit: what = texts.tr("réponse juste à une cible"); break;
        case Outcome::commission: what = texts.tr("réponse à une non-cible"); break;
        case Outcome::omission: what = texts.tr("omission (en haut)"); break;
        case Outcome::anticipation: what = texts.tr("anticipation (en bas)"); break;
        case Outcome::correct_rejection: what = texts.tr("non-cible tenue (en bas)"); break;
        case Outcome::no_result: what = texts.tr("essai sans résultat"); break;
        }
        const owner::Text escaped = owner::adopt_text(g_markup_escape_text(what.c_str(), -1));
        // Each item wraps as a whole: its spaces and hyphens do not break.
        std::string words;
        for (const char c : std::string(escaped.get()))
            words += c == ' ' ? "\u00a0" : c == '-' ? "\u2011" : std::string(1, c);
        text +=
            std::string("<span foreground=\"") + colour.hex + "\">" + mark.symbol + "</span>\u00a0" + words + "    ";
    }
    return text;
}

} // namespace

bool has_plots(const scoring::Results& results) {
    return std::any_of(results.tests.begin(), results.tests.end(),
                       [](const TestResult& test) { return !test.trials.empty(); });
}

void draw_plots(PdfCanvas& canvas, const scoring::Results& results, const Texts& texts, double top, double bottom) {
    const double left = 80;
    const double right = PAGE_WIDTH - 40;
    const double title_room = 18;  // a plot's title above its frame
    const double axis_room = 34;   // tick labels below a frame, and the axis title under the last
    const double legend_room = 40; // the legend under the position plots
    const double foot_room = 36;   // test names and counts under the distributions
    const double distribution_share = 1.3;
    const double panel = (bottom - top - 4 * title_room - 3 * axis_room - legend_room - foot_room) /
                         (results.tests.size() + distribution_share);
    const double top_ms = time_axis_top(results);
    double y = top + 6;
    double legend_top = 0;
    {
        const PlotSession session(canvas.context());
        for (const TestResult& test : results.tests) {
            y += title_room;
            viewport(left, y, right, y + panel);
            by_position(test, texts, top_ms);
            y += panel + axis_room;
        }
        plcol0(ink);
        plmtex("b", 3.2, 0.5, 0.5, texts.tr("Position de l'essai dans le test").c_str());
        legend_top = y + 10;
        y += legend_room + title_room;
        viewport(left, y, right, y + distribution_share * panel);
        distributions(results, texts, top_ms);
    }
    canvas.markup(left, legend_top, right - left, legend(texts), Font{8});
}

} // namespace report
