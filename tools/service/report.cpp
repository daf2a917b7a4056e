/*
 * Lays out the PDF report of scored test records, in the language of the catalogue it is given.
 * render takes the records in order and gives each its own FirstPage, whose methods draw from the
 * top of the page down. They share one vertical position: a text call returns the height it used
 * and the position moves by that much, so the order of the calls is the order on the page. A
 * missing value becomes a dash or a short translated phrase. A record with something to plot gets
 * a second page, and the footers are placed from the bottom edge, apart from the shared position.
 */
#include "tools/service/report.h"

#include "tools/service/pdf_canvas.h"
#include "tools/service/report_plots.h"
#include "tools/service/report_texts.h"
#include "velorin_core/paths.h"

#include <map>
#include <stdexcept>

using nlohmann::ordered_json;
using record_values::Field;
using scoring::Counts;
using scoring::Spread;
using scoring::Stage;
using scoring::TestResult;

namespace fs = std::filesystem;

namespace report {

namespace {

constexpr double MARGIN = 40;
constexpr double CONTENT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
constexpr double LINE = 14;
constexpr Colour GREY{0.45, 0.45, 0.45};
constexpr Colour SHADE{0.94, 0.95, 0.97};

// A record's value as the report shows it: texts as written, other values as JSON, a dash
// for a missing or empty one.
std::string shown(const ordered_json& record, const std::string& key) {
    // find gives end() for an absent key, where operator[] on a const object needs the key to
    // exist. A stored number 3 comes out as "3", and a list as its JSON text.
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return Texts::dash;
    if (found->is_string())
        return found->get<std::string>().empty() ? Texts::dash : found->get<std::string>();
    return found->dump();
}

// The short patient code, which the window shows and the correspondence file holds: the
// code's first six characters.
std::string short_code(const std::string& code) { return code == Texts::dash ? code : code.substr(0, 6); }

// One object draws one record's first page and is then dropped, so the position and the row
// shading start afresh for the next record. None of its methods begins a new page: a line added
// here has to fit above the footer.
class FirstPage {
public:
    FirstPage(PdfCanvas& canvas, const Texts& texts, const record_values::Vocabulary& vocabulary,
              const scoring::Results& results)
        : canvas(canvas), texts(texts), vocabulary(vocabulary), results(results) {}

    void title(const ordered_json& record) {
        y += canvas.text(MARGIN, y, CONTENT_WIDTH, texts.tr("Rapport de passation Velorin"), Font{20, true});
        y += canvas.text(MARGIN, y, CONTENT_WIDTH,
                         texts.tr("Batterie de temps de réaction go/no-go : pré-test et tests A, B et C"), Font{10.5},
                         Align::left, GREY);
        y += 10;
        codes(shown(record, "code_patient"));
    }

    void identification(const ordered_json& record) {
        pair(texts.tr("Date de passation"), record_values::test_date(shown(record, "testdate"), ' '));
        pair(texts.tr("Clinicien"), shown(record, "clinicien"));
        pair(texts.tr("E-mail du clinicien"), shown(record, "clinicien_email"));
        // Both lists hold the labels in French, only marked for translation; texts.tr looks each
        // one up when the loops below draw it. The values are already in the form to print.
        const std::pair<const char*, std::string> left[] = {
            {to_translate("Date de naissance"), shown(record, "date_naissance")},
            {to_translate("Âge à la passation"), age(record)},
            {to_translate("Sexe"), value(record, "sexe", Field::sex)},
            {to_translate("Latéralité"), value(record, "lateralite", Field::laterality)},
            {to_translate("Études"), value(record, "etudes", Field::education)},
            {to_translate("Passation"), value(record, "retest", Field::retest)},
        };
        const std::pair<const char*, std::string> right[] = {
            {to_translate("Langue 1"), value(record, "langue1", Field::language)},
            {to_translate("Langue 2"), value(record, "langue2", Field::language)},
            {to_translate("Mode de passation"), value(record, "mode", Field::mode)},
            {to_translate("Version du protocole"), shown(record, "version")},
            {to_translate("Version de Velorin"), shown(record, "velorin_version")},
        };
        // The two columns start at the same height, so it is kept before the left one moves y.
        const double top = y;
        for (const auto& [label, value] : left)
            pair(texts.tr(label), value, {10}, 0, CONTENT_WIDTH / 2, GRID_LABEL_WIDTH);
        const double left_bottom = y;
        y = top;
        for (const auto& [label, value] : right)
            pair(texts.tr(label), value, {10}, CONTENT_WIDTH / 2, CONTENT_WIDTH / 2, GRID_LABEL_WIDTH);
        // Goes on below the longer column. With no text higher than LINE a pair takes 14 + 1 = 15,
        // so the six on the left end at top + 90 and the five on the right at top + 75; a tall
        // value on the right can reverse that.
        y = std::max(y, left_bottom);
        pair(texts.tr("Remarques du formulaire"), shown(record, "remarquesformulaire"));
    }

    void rating(const ordered_json& record) {
        const auto note = record.find("note");
        std::string rating = texts.tr("aucune");
        // Only a whole number above zero is a rating: 4 gives "4 / 5". Zero or a missing note
        // leaves "aucune", and a value that is not an integer is shown as its JSON text.
        if (note != record.end() && note->is_number_integer() && note->get<int>() > 0)
            rating = std::to_string(note->get<int>()) + " / 5";
        else if (note != record.end() && !note->is_number_integer())
            rating = note->dump();
        pair(texts.tr("Note de la passation"), rating);
        pair(texts.tr("Commentaire final"), shown(record, "commentairefinal"));
    }

    // The screen the battery ran on, as the engine's display check found it.
    void display(const ordered_json& record) {
        const auto found = record.find("display");
        std::string value = texts.tr("non enregistré");
        if (found != record.end() && found->is_object()) {
            const auto number = [&](const char* key, int decimals) {
                // value() returns a copy, which this const reference keeps alive until the lambda
                // returns, so the iterator below stays valid. If the entry is missing, the empty
                // object makes every key absent and the figure a dash.
                const auto& interval = found->value("present_interval_ms", ordered_json::object());
                const auto field = interval.find(key);
                return field != interval.end() && field->is_number() ? texts.number(field->get<double>(), decimals)
                                                                     : Texts::dash;
            };
            // Takes integers only: a refresh rate stored as 60 is shown, one stored as 59.94 gives
            // a dash. The lambda above accepts both kinds of number.
            const auto whole = [&](const char* key) {
                const auto field = found->find(key);
                return field != found->end() && field->is_number_integer() ? std::to_string(field->get<int>())
                                                                           : Texts::dash;
            };
            const auto vsync = found->find("vsync");
            // A missing or non-boolean entry counts as not synchronised.
            const bool synchronised = vsync != found->end() && vsync->is_boolean() && vsync->get<bool>();
            // The values stand in the order of the {} marks in the phrase, so a change to one list
            // needs the same change to the other.
            value = texts.fill(
                "{} × {}, {} Hz, rendu {} ; {}, {} ms d'intervalle (écart type {} ms)",
                {whole("width"), whole("height"), whole("refresh_hz"),
                 found->value("renderer", std::string(Texts::dash)),
                 synchronised ? texts.tr("présentations synchronisées") : texts.tr("présentations non synchronisées"),
                 number("mean", 2), number("sd", 2)});
        }
        pair(texts.tr("Écran de passation"), value);
    }

    void pretest(const std::vector<scoring::Trial>& trials) {
        std::string value = texts.tr("non enregistré");
        // The number of trials, then their codes in trial order: three trials of which the second
        // has no code give "3 (x, null, y)" for codes x and y. Without trials the phrase above
        // stays.
        if (!trials.empty()) {
            std::string codes;
            for (const scoring::Trial& trial : trials)
                codes += (codes.empty() ? "" : ", ") + trial.code.value_or("null");
            value = std::to_string(trials.size()) + " (" + codes + ")";
        }
        pair(texts.tr("Pré-test (codes des essais)"), value);
    }

    void table() {
        y += 10;
        y += canvas.text(MARGIN, y, CONTENT_WIDTH, texts.tr("Résultats par test"), Font{13, true}) + 4;
        // The header goes through row like the others, so the test letters line up with their
        // columns. It is drawn plain and leaves the shading on: the target row is shaded, the
        // learning row plain, the stage row shaded.
        row(
            texts.tr("Test"), [&](const TestResult& test) { return texts.fill("Test {}", {test.letter}); },
            Font{9, true});
        canvas.rule(MARGIN, y, MARGIN + CONTENT_WIDTH, y, 0.8);
        y += 2;
        row(texts.tr("Cible"), [&](const TestResult& test) { return target(test); });
        row(texts.tr("Apprentissage : essais (échecs par essai)"),
            [&](const TestResult& test) { return attempts(test); });
        row(texts.tr("Déroulement"), [&](const TestResult& test) { return stage(test); });
        heading(texts.tr("Test proprement dit"));
        // Each count is named by a pointer to its member of Counts, which count_row reads for
        // every test; another count of that type needs only one more line here.
        count_row(texts.tr("Essais"), &Counts::trials);
        count_row(texts.tr("Réponses justes aux cibles"), &Counts::hits);
        count_row(texts.tr("Omissions (cible sans réponse)"), &Counts::omissions);
        count_row(texts.tr("Erreurs de commission (réponse à une non-cible)"), &Counts::commissions);
        count_row(texts.tr("Non-cibles tenues (abstentions justes)"), &Counts::correct_rejections);
        count_row(texts.tr("Anticipations (relâché avant l'image)"), &Counts::anticipations);
        count_row(texts.tr("Essais sans résultat"), &Counts::no_result);
        // Accuracy is optional, and a test that has none gets a dash, not 0 %.
        figure_row(texts.tr("Exactitude"), [&](const Counts& counts) {
            // TRANSLATORS: a percentage; French sets a space before the sign.
            return counts.accuracy ? texts.fill("{} %", {texts.number(*counts.accuracy, 1)}) : Texts::dash;
        });
        // The bound comes from the scoring constant, so the labels and the note below follow it
        // when it changes. It is printed with one decimal, so a bound with two would appear
        // rounded.
        const std::string short_bound = texts.number(scoring::SHORT_FOREPERIOD_BELOW_S, 1);
        spread_rows(texts.tr("TR des réponses justes aux cibles (ms)"), &Counts::times);
        spread_rows(texts.fill("TR, préparation courte (< {} s)", {short_bound}), &Counts::times_short);
        spread_rows(texts.fill("TR, préparation longue (≥ {} s)", {short_bound}), &Counts::times_long);
        canvas.rule(MARGIN, y, MARGIN + CONTENT_WIDTH, y, 0.8);
        y += 8;
        y += canvas.text(MARGIN, y, CONTENT_WIDTH,
                         texts.fill("TR : temps de réponse, de l'apparition de l'image au relâchement du bouton, "
                                    "compté sur les réponses justes aux cibles. Préparation : attente avant "
                                    "l'image, courte sous {} s, longue au-delà. Exactitude : réponses justes "
                                    "(cibles relâchées, non-cibles tenues) parmi les essais qui ont un résultat. "
                                    "Écart type : écart type d'échantillon (n − 1).",
                                    {short_bound}),
                         Font{8}, Align::left, GREY);
    }

private:
    static constexpr double LABEL_WIDTH = 150;
    static constexpr double SHORT_CODE_WIDTH = 48;

    // The short code in large type, and the full code beside it.
    void codes(const std::string& code) {
        // The three texts share one line at x offsets 0, 150 and 198 from the margin, and y then
        // moves by the tallest of them, as a long full code may take more than one line. When the
        // code is missing, both forms show the dash.
        const double label_height =
            canvas.text(MARGIN, y, LABEL_WIDTH - 6, texts.tr("Code patient"), Font{10}, Align::left, GREY);
        const double short_height =
            canvas.text(MARGIN + LABEL_WIDTH, y - 1, SHORT_CODE_WIDTH, short_code(code), Font{11, true, true});
        const double code_height =
            canvas.text(MARGIN + LABEL_WIDTH + SHORT_CODE_WIDTH, y + 1, CONTENT_WIDTH - LABEL_WIDTH - SHORT_CODE_WIDTH,
                        code, Font{7, false, true});
        y += std::max({label_height, short_height, code_height, LINE}) + 1;
    }

    // A form value in the report's language; an unknown one as written.
    std::string value(const ordered_json& record, const std::string& key, Field field) const {
        // Three outcomes: a known value gives its French text, translated; an unknown one has no
        // text and gives the stored text, held in code; and when there is no text to read, shown
        // decides between a dash and the JSON of another type.
        const auto read = vocabulary.read(record, key, field);
        if (!read)
            return shown(record, key);
        return read->text ? texts.tr(*read->text) : read->code;
    }

    std::string age(const ordered_json& record) const {
        // A missing date arrives here as a dash, which cannot be read as a date, so the age is a
        // dash too. Dividing by 10.0 keeps the tenth: 423 gives 42.3, where an integer division
        // would give 42.
        const auto tenths = record_values::age_in_tenths(shown(record, "date_naissance"), shown(record, "testdate"));
        return tenths ? texts.fill("{} ans", {texts.number(*tenths / 10.0, 1)}) : Texts::dash;
    }
    static constexpr double GRID_LABEL_WIDTH = 120;
    static constexpr double TABLE_LABEL_WIDTH = 250;

    // Draws a label and its value side by side and moves y below the taller one, by at least LINE
    // + 1. x and width place the pair in half of the page for the two-column grid; the 6 taken off
    // each width leaves a gap before the next text.
    void pair(const std::string& label, const std::string& value, Font value_font = {10}, double x = 0,
              double width = CONTENT_WIDTH, double label_width = LABEL_WIDTH) {
        const double label_height = canvas.text(MARGIN + x, y, label_width - 6, label, Font{10}, Align::left, GREY);
        const double value_height =
            canvas.text(MARGIN + x + label_width, y, width - label_width - 6, value, value_font);
        y += std::max({label_height, value_height, LINE}) + 1;
    }

    // Whole phrases, so that each language orders and inflects its own words.
    std::string target(const TestResult& test) const {
        // Keyed by type and colour, with "" for a target set by its background alone. The map is
        // built once for the whole process, so it must hold the French phrases and not
        // translations: each report translates them with its own catalogue.
        static const std::map<std::pair<std::string, std::string>, const char*> phrases = {
            {{"", "Blanc"}, to_translate("fond blanc")},
            {{"", "Gris"}, to_translate("fond gris")},
            {{"Vivant", "Blanc"}, to_translate("être vivant sur fond blanc")},
            {{"Vivant", "Gris"}, to_translate("être vivant sur fond gris")},
            {{"Objet", "Blanc"}, to_translate("objet sur fond blanc")},
            {{"Objet", "Gris"}, to_translate("objet sur fond gris")},
        };
        // Tested before the colour, so test A gets its phrase whatever target is recorded for it.
        if (test.letter == "A")
            return texts.tr("toute image");
        if (!test.target_colour)
            return Texts::dash;
        // A missing type is looked up as "", which matches the first two entries. Type "Vivant"
        // with colour "Bleu" is not in the map and falls through to "Vivant sur fond Bleu".
        const auto known = phrases.find({test.target_type.value_or(""), *test.target_colour});
        if (known != phrases.end())
            return texts.tr(known->second);
        // A name the protocol does not use, as written.
        if (!test.target_type)
            return texts.fill("fond {}", {*test.target_colour});
        return texts.fill("{} sur fond {}", {*test.target_type, *test.target_colour});
    }

    std::string attempts(const TestResult& test) const {
        // Two attempts with 3 failures and then none give "2 (3, 0)". The dash stands for a test
        // whose learning was not started.
        if (test.attempts.empty())
            return Texts::dash;
        std::string failures;
        for (const scoring::Attempt& attempt : test.attempts)
            failures += (failures.empty() ? "" : ", ") + std::to_string(attempt.failures);
        return std::to_string(test.attempts.size()) + " (" + failures + ")";
    }

    std::string stage(const TestResult& test) const {
        // There is no default case, so a compiler that checks switches over enums can point out a
        // stage added later. The return after the switch covers a value that matches no case.
        switch (test.stage) {
        case Stage::not_reached: return texts.tr("non passé");
        case Stage::learning_failed: return texts.tr("apprentissage non concluant");
        case Stage::test_not_run: return texts.tr("arrêté avant le test");
        case Stage::done: return texts.tr("test passé");
        }
        return Texts::dash;
    }

    // Draws one line of the table in two passes. Every cell is first computed and measured,
    // because the row's height is that of its tallest text and the shading, which needs this
    // height, must be painted before the text it lies under.
    void row(const std::string& label, const std::function<std::string(const TestResult&)>& cell, Font font = {9}) {
        // The width is shared between three columns, one for each of the tests A, B and C; a
        // fourth entry in results.tests would run past the right margin.
        const double column = (CONTENT_WIDTH - TABLE_LABEL_WIDTH) / 3;
        std::vector<std::string> cells;
        double height = canvas.text_height(TABLE_LABEL_WIDTH - 8, label, font);
        for (const TestResult& test : results.tests) {
            cells.push_back(cell(test));
            // Measured with the same width and font as in the drawing below; if the two differed,
            // a text could overrun its row.
            height = std::max(height, canvas.text_height(column - 4, cells.back(), font));
        }
        height = std::max(height, LINE - 1);
        // The band runs from y - 1 to y + height + 1, which is where the next row starts.
        if (shade)
            canvas.fill_rectangle(MARGIN, y - 1, CONTENT_WIDTH, height + 2, SHADE);
        shade = !shade;
        canvas.text(MARGIN + 4, y, TABLE_LABEL_WIDTH - 8, label, font);
        for (std::size_t t = 0; t < cells.size(); ++t)
            canvas.text(MARGIN + TABLE_LABEL_WIDTH + column * static_cast<double>(t), y, column - 4, cells[t], font,
                        Align::right);
        y += height + 1;
    }

    // Turns the shading off, so that the first row under every heading is plain and the
    // alternation starts again.
    void heading(const std::string& label) {
        y += 3;
        y += canvas.text(MARGIN + 4, y, CONTENT_WIDTH, label, Font{9, true}) + 1;
        shade = false;
    }

    // A figure of the test proper, or a dash for a test that did not run.
    void figure_row(const std::string& label, const std::function<std::string(const Counts&)>& figure) {
        // Capturing by reference is sound here because row calls the cell function before it
        // returns and does not keep it. The same holds for the lambdas of the other rows.
        row(label,
            [&](const TestResult& test) { return test.stage == Stage::done ? figure(test.counts) : Texts::dash; });
    }

    void count_row(const std::string& label, std::size_t Counts::*member) {
        figure_row(label, [member](const Counts& counts) { return std::to_string(counts.*member); });
    }

    // Adds a heading and four rows for one set of response times. n is printed even when it is 0,
    // while the other three figures can be a dash.
    void spread_rows(const std::string& label, Spread Counts::*member) {
        heading(label);
        figure_row(texts.tr("n"), [member](const Counts& counts) { return std::to_string((counts.*member).n); });
        figure_row(texts.tr("Médiane"),
                   [&](const Counts& counts) { return texts.number_or_dash((counts.*member).median, 1); });
        figure_row(texts.tr("Moyenne"),
                   [&](const Counts& counts) { return texts.number_or_dash((counts.*member).mean, 1); });
        figure_row(texts.tr("Écart type"),
                   [&](const Counts& counts) { return texts.number_or_dash((counts.*member).sd, 1); });
    }

    // These references are not owned: the canvas, texts, vocabulary and results must outlive the
    // object, as they do in render.
    PdfCanvas& canvas;
    const Texts& texts;
    const record_values::Vocabulary& vocabulary;
    const scoring::Results& results;
    // Top of the next thing to draw, growing down the page.
    double y = MARGIN;
    // Whether the next row gets a band; row flips it each time.
    bool shade = false;
};

// Placed from the bottom of the page and not from y, so it can be drawn at any moment while its
// page is the current one.
void footer(PdfCanvas& canvas, const Texts& texts, int page, int pages) {
    canvas.text(MARGIN, PAGE_HEIGHT - 28, CONTENT_WIDTH,
                texts.fill("Page {} sur {}", {std::to_string(page), std::to_string(pages)}), Font{8}, Align::right,
                GREY);
}

} // namespace

fs::path locale_dir() { return paths::install_root() / "velorin_service" / "locale"; }

MessageCatalogue open_catalogue(const std::string& lang) {
    return MessageCatalogue::open(locale_dir(), CATALOGUE_DOMAIN, lang);
}

std::string render(const std::vector<scoring::Scored>& records, const MessageCatalogue& catalogue,
                   const record_values::Vocabulary& vocabulary) {
    const Texts texts(catalogue);
    PdfCanvas canvas(texts.tr("Rapport de passation Velorin"));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& [record, results] = records[i];
        // The canvas starts with a page ready, so only the records after the first ask for one;
        // asking each time would leave a blank page in front.
        if (i > 0)
            canvas.next_page();
        // Comes after next_page, so that the outline entry belongs to this record's page and not
        // to the one before.
        canvas.bookmark(short_code(shown(record, "code_patient")) + " — " +
                        record_values::test_date(shown(record, "testdate"), ' '));
        // Settled before anything is drawn, since the first footer already prints the total.
        const int pages = has_plots(results) ? 2 : 1;
        FirstPage first(canvas, texts, vocabulary, results);
        first.title(record);
        first.identification(record);
        first.rating(record);
        first.display(record);
        first.pretest(results.pretest);
        first.table();
        footer(canvas, texts, 1, pages);
        if (pages == 2) {
            canvas.next_page();
            // The plots get the space between the bottom of this title and 40 above the page's
            // end, which leaves the footer, at 28 above it, free.
            const double top =
                MARGIN + canvas.text(MARGIN, MARGIN, CONTENT_WIDTH,
                                     texts.tr("Temps de réponse par essai et distributions"), Font{15, true});
            draw_plots(canvas, results, texts, top, PAGE_HEIGHT - 40);
            footer(canvas, texts, 2, pages);
        }
    }
    return canvas.finish();
}

} // namespace report
