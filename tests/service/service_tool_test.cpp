// The service tool's report and trial table, on result files written by the test runner
// with a scripted patient and on hand-made records, read back with poppler's tools and
// Python's csv module.

#include "tests/core/BatteryPatient.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/support/test_helpers.h"
#include "tools/service/record_values.h"
#include "tools/service/scoring.h"
#include "velorin_core/PatientEncrypter.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace constants;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::TempDir;
using test_helpers::write_file;

namespace {

// Both paths come from macros that the build must define: the program under test, and the folder
// where rendered pages are kept.
const std::string tool = VELORIN_SERVICE_TOOL;
const fs::path rendered_pages = SERVICE_TEST_OUTPUT;

// A filled-in patient form as the interface stores it. Sex, handedness and retest are French
// labels, while education, languages and mode are codes. The report tests look for the readable
// text of both kinds, so a change here must be carried over to their expected strings.
ordered_json form(const std::string& prenom) {
    return {{"clinicien", "Zoé.Müller@clinique.fr"},
            {"clinicien_email", "zoe.muller@clinique.fr"},
            {"velorin_version", "1.0.0"},
            {"nom", "Dupré"},
            {"prenom", prenom},
            {"date_naissance", "03/1960"},
            {"sexe", "Féminin"},
            {"lateralite", "Gaucher"},
            {"retest", "Premier test"},
            {"etudes", "bac+5"},
            {"langue1", "fr"},
            {"langue2", "en"},
            {"remarquesformulaire", "Lunettes oubliées, « fatiguée »."},
            {"mode", "presentiel"},
            {"version", "expert-v1"}};
}

// A patient whose answers give every outcome in the tests proper. Counted from 0 in each
// test proper: trial 5 is released too early, trial 7 missed when it is a target, the third
// non-target released, and in test A trial 3 fails to run (stored with a null code); every
// other target is released after 300 + 10 × position ms. In learning, the first two trials
// of test B are released too early, so its first attempt fails.
struct VariedPatient {
    // Held by reference because the answers depend on the runner's current record and target. The
    // runner must outlive the patient.
    const TestRunner& runner;
    // The three counters are keyed by the running phase, such as "A" or "B". An entry starts at 0
    // when it is first used, so a patient must start a battery with empty maps.
    std::map<std::string, int> proper;
    std::map<std::string, int> learning;
    std::map<std::string, int> non_targets;

    // Each call moves a counter forward, so it must be called once per picture shown, in the order
    // of the trials. A second call for the same trial would shift every later rule.
    Outcome answer(const std::string& picture) {
        // The record is dereferenced, so a patient must have been prepared before the first
        // answer.
        const std::string phase = running_phase(*runner.record());
        const bool target = is_target(runner, phase, picture);
        // The folder in the picture's path tells the tests proper from practice and learning,
        // which use other pictures.
        if (picture.find("Items_images_test_classes") == std::string::npos) {
            // The short circuit makes the counter move in test B alone. Calls 0 and 1 are released
            // too early, and from the third call on the answers are right. With four trials an
            // attempt, that gives failures of 2, then 0.
            if (phase == "B" && learning[phase]++ < 2)
                return {FAUSSE_REPONSE, 40};
            return target ? Outcome{GOOD, 400} : Outcome{NON_REPONSE, -1};
        }
        // The position is taken before any rule applies, so a trial that fails to run or is
        // released early still counts as one.
        const int i = proper[phase]++;
        if (phase == "A" && i == 3)
            return {PROGRAM_FAILURE, -1};
        // Checked before the target, so trial 5 is an anticipation whether or not its picture is a
        // target.
        if (i == 5)
            return {FAUSSE_REPONSE, 12};
        // At position 10, for example, a target is released after 300 + 10 × 10 = 400 ms. Times
        // that grow with the position keep the median, mean and spread from being trivial.
        if (target)
            return i == 7 ? Outcome{NON_REPONSE, -1} : Outcome{GOOD, 300 + 10 * i};
        // The counter covers the non-targets that get this far, so one shown at position 5 is not
        // counted. The one that finds the counter at 2 is the third, and its release is the single
        // commission of the test.
        return non_targets[phase]++ == 2 ? Outcome{GOOD, 280} : Outcome{NON_REPONSE, -1};
    }
};

// "433,0" in French, "433.0" in English.
std::string decimal(double value, char separator = ',') {
    // The value is rounded to one decimal. The replacement relies on snprintf writing a point, as
    // it does in the C locale.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string written = text;
    written[written.find('.')] = separator;
    return written;
}

// An absent value is shown as a dash in the report, so it must not be compared with "0,0". This
// helper always uses the French comma.
std::string decimal_or_dash(const std::optional<double>& value) { return value ? decimal(*value) : "—"; }

// The cells of every row of the report's table whose label is `label`, in page order,
// from pdftotext's layout text: the label, then three cells set apart by two spaces or more.
std::vector<std::vector<std::string>> table_rows(const std::string& layout, const std::string& label) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(layout);
    // Two spaces or more part the cells, so a cell may hold single spaces: "2 (2, 0)" stays whole.
    static const std::regex cells_apart(R"( {2,})");
    for (std::string line; std::getline(lines, line);) {
        // The label must be the first text of the line. The same words further to the right do not
        // count.
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size(), label) != 0)
            continue;
        const std::string rest = line.substr(start + label.size());
        // Two spaces must follow the label. Without this check the label "n" would also match any
        // line whose first word merely begins with that letter.
        if (!std::regex_search(rest.substr(0, 2), std::regex("^ {2}")))
            continue;
        std::vector<std::string> cells;
        // The gap after the label is removed first, as the split would otherwise start with an
        // empty piece.
        const std::string trimmed = rest.substr(rest.find_first_not_of(' '));
        // The index -1 makes the iterator return the text between the matches, which are the
        // cells, and not the gaps themselves.
        for (std::sregex_token_iterator it(trimmed.begin(), trimmed.end(), cells_apart, -1), end; it != end; ++it)
            if (!it->str().empty())
                cells.push_back(std::regex_replace(it->str(), std::regex(" +$"), ""));
        rows.push_back(cells);
    }
    return rows;
}

// The final "-" sends the text to standard output. With layout the columns keep their places,
// which table_rows needs. Without it the text is better suited to searching for phrases. A failed
// run is recorded and whatever was written is still returned.
std::string pdftotext(const fs::path& pdf, bool layout) {
    std::vector<std::string> args = {"/usr/bin/pdftotext"};
    if (layout)
        args.push_back("-layout");
    args.insert(args.end(), {pdf.string(), "-"});
    const auto run = run_process(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

int page_count(const fs::path& pdf) {
    const auto info = run_process({"/usr/bin/pdfinfo", pdf.string()});
    std::smatch pages;
    // A PDF that pdfinfo cannot read gives -1, which no expected page count equals, so the
    // caller's comparison fails instead of stoi throwing.
    if (info.exit_code != 0 || !std::regex_search(info.out, pages, std::regex(R"(Pages:\s+(\d+))")))
        return -1;
    return std::stoi(pages[1]);
}

// Pictures of a report's pages for a person to look at, kept in the build tree.
void render_pages(const fs::path& pdf, const std::string& name, int pages) {
    fs::create_directories(rendered_pages);
    // pdftoppm adds the page number to the given prefix, as in "report-fr-1.png". It pads numbers
    // to the width of the page count, so the names checked below hold for reports of up to nine
    // pages.
    const auto run = run_process({"/usr/bin/pdftoppm", "-r", "100", "-png", pdf.string(), rendered_pages / name});
    // A fatal failure here ends this helper alone. The calling test goes on.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (int page = 1; page <= pages; ++page) {
        const fs::path png = rendered_pages / (name + "-" + std::to_string(page) + ".png");
        ASSERT_TRUE(fs::exists(png)) << png;
        // The first byte of a PNG file is not a letter, so the name is looked for from the second
        // byte.
        EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
    }
}

// The fixture shares two key pairs between its tests and gives each test its own folders, script
// and runner. Result files come either from battery(), which plays a whole session, or from
// encrypted(), which takes a record written by hand. Both are meant for the "service" key, so the
// tool can open them with private_key().
class ServiceTool : public ::testing::Test {
protected:
    // The keys are made once for the suite and by the tool's own keygen command, so a failure
    // there shows up before any test. The second pair, "other", serves as a valid key that does
    // not fit the files.
    static void SetUpTestSuite() {
        keys = new TempDir;
        for (const char* name : {"service", "other"}) {
            const auto made = run_process(
                {tool, "keygen", *keys / (std::string(name) + ".key"), *keys / (std::string(name) + ".pem")});
            ASSERT_EQ(made.exit_code, 0) << made.err;
        }
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }

    // The protocol folder needs the public half of the "service" pair before a battery is saved.
    // copy_file throws if a public.pem is already there, so the folder must be a new one for each
    // test.
    void SetUp() override { fs::copy_file(*keys / "service.pem", folder.path() / "public.pem"); }

    // The default name matches the public key used by encrypted() and by SetUp.
    static fs::path private_key(const char* name = "service") { return *keys / (std::string(name) + ".key"); }

    // Runs a whole battery for `prenom` with `patient`, rates and saves it; returns the
    // result file.
    fs::path battery(const std::string& prenom, PlayedPatient patient, int note, const std::string& comment) {
        // The order matters: the form makes the current patient, the script must have its patient
        // before the start, and the note and comment must be in the record before it is saved. The
        // next call to start_test has to have played the session by the time it returns.
        runner.prepare_patient(form(prenom));
        script.patient = std::move(patient);
        runner.start_test();
        runner.set_note(note);
        runner.append_final_comment(comment);
        runner.save_current_patient();
        return runner.result_file();
    }

    // Encrypts with the same class from the core library and the "service" public key, so that the
    // tool can be tried on records that no battery would give.
    fs::path encrypted(const std::string& name, const ordered_json& record) const {
        const fs::path path = dir / name;
        PatientEncrypter::write_patient_to_crypted_file(record, path, *keys / "service.pem");
        return path;
    }

    scoring::Results scored(const fs::path& result) const {
        // The record is opened with the tool's decrypt command and then scored by a direct call to
        // the scoring code. The report tests take their expected figures from here, because random
        // draws make most of them differ between runs.
        const auto opened = run_process({tool, "decrypt", private_key(), result});
        EXPECT_EQ(opened.exit_code, 0) << opened.err;
        return scoring::score(ordered_json::parse(opened.out));
    }

    // A pointer, because the folder must be made and deleted at set times for the whole suite and
    // not with each test object.
    static inline TempDir* keys = nullptr;
    ProtocolFolder folder{split_settings()};
    TempDir data;
    TempDir dir;
    Script script;
    // Members are initialised in the order they are declared, so the runner must stay below data
    // and script, which its constructor uses.
    TestRunner runner{data.path(), "1.0", script.factory()};
};

// The figures in the PDF are compared with those computed by scored(), and the counts that the
// script fixes are compared with literals first. That way the scoring itself is checked before it
// is used as the reference. The same result is then reported in English.
TEST_F(ServiceTool, ReportOfAWholeBatteryHoldsTheScoringsFiguresOnTwoPages) {
    VariedPatient patient{runner, {}, {}, {}};
    const fs::path result = battery(
        "Anne", [&patient](const std::string& picture) { return patient.answer(picture); }, 4,
        "Très coopérante ; « attentive »");
    const scoring::Results results = scored(result);
    // What the script makes certain, whatever the draws.
    const scoring::Counts& a = results.tests[0].counts;
    EXPECT_EQ(a.trials, 16u);
    EXPECT_EQ(a.hits, 13u);
    EXPECT_EQ(a.no_result, 1u);
    EXPECT_EQ(a.omissions, 1u);
    EXPECT_EQ(a.anticipations, 1u);
    // Two releases that come too early fail the first attempt, and the second one passes.
    EXPECT_EQ(results.tests[1].attempts.size(), 2u);
    EXPECT_EQ(results.tests[1].attempts[0].failures, 2);
    EXPECT_EQ(results.tests[1].counts.commissions, 1u);
    EXPECT_EQ(results.tests[2].counts.trials, 20u);
    EXPECT_EQ(results.tests[2].counts.commissions, 1u);

    const fs::path pdf = dir / "report.pdf";
    const auto run = run_process({tool, "report", private_key(), result, "-o", pdf});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(pdf).substr(0, 5), "%PDF-");
    // The second page holds the plots. A record without a test proper has one page, as other tests
    // here check.
    EXPECT_EQ(page_count(pdf), 2);
    render_pages(pdf, "report-fr", 2);

    const std::string layout = pdftotext(pdf, true);
    const std::string code = runner.record()->at("code_patient");
    // The short code that the window showed and the correspondence file holds, beside the full one.
    EXPECT_TRUE(std::regex_search(layout, std::regex("Code patient +" + code.substr(0, 6) + " +" + code + "\n")))
        << layout;
    // The stored codes must appear as readable text: "bac+5" as "Bac +5 (master)", "presentiel" as
    // "En présentiel" and "fr" as "Français".
    for (const char* text : {"Zoé.Müller@clinique.fr", "Féminin", "Gaucher", "Premier test", "Bac +5 (master)",
                             "Français", "Anglais", "En présentiel", "Lunettes oubliées, « fatiguée ».",
                             "Très coopérante ; « attentive »", "Latéralité", "Études"})
        EXPECT_NE(layout.find(text), std::string::npos) << text;
    // The age comes in whole tenths of a year, so 641 would be printed as "64,1 ans". It is
    // computed from the record's own test date, as the battery runs on the day of the test.
    const auto age = record_values::age_in_tenths("03/1960", runner.record()->at("testdate"));
    ASSERT_TRUE(age);
    EXPECT_NE(layout.find(decimal(*age / 10.0) + " ans"), std::string::npos) << layout;
    // pdftotext takes the narrow gaps around the slash for none.
    EXPECT_TRUE(std::regex_search(layout, std::regex("Note de la passation +4 ?/ ?5\n"))) << layout;
    // Tests B and C's targets in lower case within the phrase, word by word as a cell may wrap.
    const std::string text = std::regex_replace(pdftotext(pdf, false), std::regex(R"(\s+)"), " ");
    // Runs of blanks, line ends included, became single spaces above because "." in a regex does
    // not match a line end. The spaces of the phrase are then replaced: "fond gris" becomes
    // "fond", anything between whole words, "gris". Other cells' words may therefore stand between
    // them.
    for (const scoring::TestResult& test : {results.tests[1], results.tests[2]}) {
        ASSERT_TRUE(test.target_colour);
        std::string target = "fond " + std::string(*test.target_colour == "Blanc" ? "blanc" : "gris");
        if (test.target_type)
            target = (*test.target_type == "Vivant" ? "être vivant sur " : "objet sur ") + target;
        EXPECT_TRUE(std::regex_search(text, std::regex(std::regex_replace(target, std::regex(" "), R"(\b.*\b)"))))
            << test.letter << ": " << target << " in " << text;
    }
    // The search is case-sensitive: "blanc" belongs in the French report, but "Blanc" would mean
    // that a stored name was printed untranslated.
    for (const char* recorded : {"Blanc", "Gris", "Vivant", "Objet"})
        EXPECT_EQ(text.find(recorded), std::string::npos) << "a recorded name in the report: " << recorded;
    // The screen's line is long enough to wrap, so it too is searched with single spaces. Its
    // values come from the scripted engine, which gives its own name as the renderer.
    EXPECT_NE(std::regex_replace(layout, std::regex(R"(\s+)"), " ")
                  .find("Écran de passation 1920 × 1080, 60 Hz, rendu scripted ; présentations synchronisées, 16,67 ms "
                        "d'intervalle (écart type 0,10 ms)"),
              std::string::npos)
        << layout;

    using Figure = std::function<std::string(const scoring::Counts&)>;
    // Turns a pointer to a counter into a function that prints that counter, so that plain counts
    // and the computed accuracy fit in one table.
    const auto count = [](std::size_t scoring::Counts::*member) {
        return Figure([member](const scoring::Counts& c) { return std::to_string(c.*member); });
    };
    // Each of these labels must stand on exactly one line of the report. The accuracy is
    // dereferenced without a check, which needs a test proper with trials, as all three tests have
    // here.
    const std::vector<std::pair<std::string, Figure>> single_rows = {
        {"Essais", count(&scoring::Counts::trials)},
        {"Réponses justes aux cibles", count(&scoring::Counts::hits)},
        {"Omissions (cible sans réponse)", count(&scoring::Counts::omissions)},
        {"Erreurs de commission (réponse à une non-cible)", count(&scoring::Counts::commissions)},
        {"Non-cibles tenues (abstentions justes)", count(&scoring::Counts::correct_rejections)},
        {"Anticipations (relâché avant l'image)", count(&scoring::Counts::anticipations)},
        {"Essais sans résultat", count(&scoring::Counts::no_result)},
        {"Exactitude", [](const scoring::Counts& c) { return decimal(*c.accuracy) + " %"; }},
    };
    for (const auto& [label, figure] : single_rows) {
        const auto rows = table_rows(layout, label);
        ASSERT_EQ(rows.size(), 1u) << label;
        // Three cells, for tests A, B and C in that order. The check must stop the test because
        // the loop below indexes the cells directly.
        ASSERT_EQ(rows[0].size(), 3u) << label;
        for (std::size_t t = 0; t < 3; ++t)
            EXPECT_EQ(rows[0][t], figure(results.tests[t].counts)) << label << ", test " << t;
    }
    // The three groups of times, in the order of the page: all hits, short, long.
    const scoring::Spread scoring::Counts::*groups[] = {&scoring::Counts::times, &scoring::Counts::times_short,
                                                        &scoring::Counts::times_long};
    // These labels appear three times each, once per group of times, so a row is found by its
    // label and its rank on the page. A group without enough times for a figure shows a dash.
    const std::vector<std::pair<std::string, std::function<std::string(const scoring::Spread&)>>> spread_rows = {
        {"n", [](const scoring::Spread& s) { return std::to_string(s.n); }},
        {"Médiane", [](const scoring::Spread& s) { return decimal_or_dash(s.median); }},
        {"Moyenne", [](const scoring::Spread& s) { return decimal_or_dash(s.mean); }},
        {"Écart type", [](const scoring::Spread& s) { return decimal_or_dash(s.sd); }},
    };
    for (const auto& [label, figure] : spread_rows) {
        const auto rows = table_rows(layout, label);
        ASSERT_EQ(rows.size(), 3u) << label;
        for (std::size_t g = 0; g < 3; ++g)
            for (std::size_t t = 0; t < 3; ++t)
                EXPECT_EQ(rows[g].at(t), figure(results.tests[t].counts.*groups[g])) << label << ", group " << g;
    }
    const auto learning = table_rows(layout, "Apprentissage : essais (échecs par essai)");
    ASSERT_EQ(learning.size(), 1u);
    // The number of attempts, with the failures of each in brackets. Test B shows its failed
    // attempt with 2 errors and the second with none.
    EXPECT_EQ(learning[0], (std::vector<std::string>{"1 (0)", "2 (2, 0)", "1 (0)"}));

    // The English catalogue: translated labels, a decimal point, the same figures.
    const fs::path english = dir / "report-en.pdf";
    // The same result file is used, so the figures must not change with the language, apart from
    // the decimal sign.
    const auto run_en = run_process({tool, "report", "--lang", "en", private_key(), result, "-o", english});
    ASSERT_EQ(run_en.exit_code, 0) << run_en.err;
    EXPECT_EQ(page_count(english), 2);
    const std::string layout_en = pdftotext(english, true);
    const auto accuracy = table_rows(layout_en, "Accuracy");
    ASSERT_EQ(accuracy.size(), 1u);
    // The French report gives this same number with a comma.
    EXPECT_EQ(accuracy[0].at(0), decimal(*a.accuracy, '.') + " %");
    EXPECT_EQ(table_rows(layout_en, "Omissions (target without a response)").size(), 1u);
    EXPECT_EQ(layout_en.find("Exactitude"), std::string::npos);
    render_pages(english, "report-en", 2);

    // Every value in English, and not one French value or target word left.
    const std::string text_en = std::regex_replace(pdftotext(english, false), std::regex(R"(\s+)"), " ");
    // "every picture" is the target of test A, the one test that the loop over the targets leaves
    // out.
    for (const char* value : {"Female", "Left-handed", "First test", "Master's degree", "French", "English",
                              "In person", "every picture", " years"})
        EXPECT_NE(text_en.find(value), std::string::npos) << value;
    EXPECT_NE(text_en.find(decimal(*age / 10.0, '.') + " years"), std::string::npos);
    // Tests B and C's targets, word by word: a cell may wrap, and pdftotext may then set the
    // other cells' words between its lines.
    for (const scoring::TestResult& test : {results.tests[1], results.tests[2]}) {
        ASSERT_TRUE(test.target_colour);
        // English puts the colour before the noun, so the phrase is built backwards: "white
        // background", then "living thing on a white background" when the test also has a target
        // type.
        std::string target = (*test.target_colour == "Blanc" ? "white" : "grey") + std::string(" background");
        if (test.target_type)
            target = (*test.target_type == "Vivant" ? "living thing on a " : "object on a ") + target;
        EXPECT_TRUE(std::regex_search(text_en, std::regex(std::regex_replace(target, std::regex(" "), R"(\b.*\b)"))))
            << test.letter << ": " << target << " in " << text_en;
    }
    // The lower-case words are listed as well, since a French phrase would hold "blanc" and not
    // the stored name "Blanc".
    for (const char* french :
         {"Féminin", "Gaucher", "Premier test", "Bac +5", "Français", "Anglais", "présentiel", "fond", "Vivant",
          "vivant", "Objet", "objet", "Blanc", "blanc", "Gris", "gris", "aucune", "toute image"})
        EXPECT_EQ(text_en.find(french), std::string::npos) << "French in the English report: " << french;
    // "ans" also occurs inside English words, so it is looked for as a whole word after a digit.
    EXPECT_FALSE(std::regex_search(text_en, std::regex(R"(\d ans\b)")));
}

// The patient always releases too early in test A. After three failed attempts the battery stops,
// and the report has to stay readable with tests B and C never reached.
TEST_F(ServiceTool, ABatteryStoppedByAFailedLearningIsReportedAsFarAsItWent) {
    const fs::path result = battery(
        "Paul",
        [this](const std::string& picture) {
            // Outside test A, as in the practice trial, the answer is right. The length of the
            // picture's path merely varies the time.
            return running_phase(*runner.record()) == "A" ? Outcome{FAUSSE_REPONSE, 30}
                                                          : Outcome{GOOD, 350 + static_cast<int>(picture.size())};
        },
        0, "");
    const fs::path pdf = dir / "stopped.pdf";
    const auto run = run_process({tool, "report", private_key(), result, "-o", pdf});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(page_count(pdf), 1) << "no test proper, no page of plots";
    // Cells wrap, so the words are looked for with every run of blanks as one space.
    const std::string text = std::regex_replace(pdftotext(pdf, false), std::regex(R"(\s+)"), " ");
    EXPECT_NE(text.find("apprentissage non concluant"), std::string::npos) << text;
    const std::string layout = pdftotext(pdf, true);
    // The practice trial was passed, so its code is still reported although the battery stopped
    // afterwards.
    EXPECT_TRUE(std::regex_search(layout, std::regex("Pré-test \\(codes des essais\\) +1 \\(OK\\)\n"))) << layout;
    // The note of 0 given above must be printed as no note at all, not as 0 out of 5.
    EXPECT_TRUE(std::regex_search(layout, std::regex("Note de la passation +aucune\n"))) << layout;
    const auto learning = table_rows(layout, "Apprentissage : essais (échecs par essai)");
    ASSERT_EQ(learning.size(), 1u);
    // Three attempts with all four trials failed in each. Tests B and C were not started and show
    // a dash, not a count of 0.
    EXPECT_EQ(learning[0], (std::vector<std::string>{"3 (4, 4, 4)", "—", "—"}));
    render_pages(pdf, "report-stopped", 1);
}

// The smallest record that the tests need: an identity, a fixed test date and one successful
// practice trial of 402 ms. It has no form values, no display and no test proper, so a test adds
// just the fields it is about. The fixed date is what the tables expect as "2024-05-03T14:25".
ordered_json hand_made(const std::string& clinicien, const std::string& code) {
    ordered_json record = {{"clinicien", clinicien}, {"code_patient", code}, {"testdate", "2024-05-03-1425"}};
    record["prealable"] = ordered_json::array({{{"img", {"Items_images_demos/VB_lapin.svg", "Vivant", "Blanc"}},
                                                {"twait2", 3000},
                                                {"img_path", "/p/VB_lapin.svg"},
                                                {"twait1", 4500},
                                                {"correct", true},
                                                {"code", "OK"},
                                                {"trep", 402}}});
    return record;
}

// Several result files make one PDF, a section each, written to standard output without
// -o or with "-o -"; one file that does not open stops the whole report.
TEST_F(ServiceTool, ReportOfSeveralFilesHasOneSectionPerFileOnStandardOutput) {
    // 64 characters, of which the first six also appear alone as the short code. They differ
    // between the two records, so either form tells the sections apart.
    const std::string first_code = "1A2B3C" + std::string(58, 'D');
    const std::string second_code = "4E5F6A" + std::string(58, 'E');
    const fs::path first = encrypted("first.bin", hand_made("dr.a@x.fr", first_code));
    const fs::path second = encrypted("second.bin", hand_made("dr.b@x.fr", second_code));
    // Leaving out -o and giving "-o -" must behave alike. The second round overwrites the PDF of
    // the first.
    for (const std::vector<std::string>& output : {std::vector<std::string>{}, std::vector<std::string>{"-o", "-"}}) {
        std::vector<std::string> args = {tool, "report", private_key(), first, second};
        args.insert(args.end(), output.begin(), output.end());
        const auto run = run_process(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const fs::path pdf = dir / "both.pdf";
        // poppler's tools are given a path, so the bytes from standard output are saved first.
        write_file(pdf, run.out);
        EXPECT_EQ(page_count(pdf), 2) << "one page for each record without a test proper";
        const std::string layout = pdftotext(pdf, true);
        for (const std::string& code : {first_code, second_code})
            EXPECT_TRUE(std::regex_search(layout, std::regex("Code patient +" + code.substr(0, 6) + " +" + code)))
                << layout;
        EXPECT_LT(layout.find(first_code), layout.find(second_code)) << "sections in the order of the files";
        // pdftotext ends each page with a form feed, which confirms the two pages in the text
        // itself.
        EXPECT_EQ(std::count(layout.begin(), layout.end(), '\f'), 2);
        // Pages are numbered within a section: the total is 1 even though the PDF has two pages.
        EXPECT_NE(layout.find("Page 1 sur 1"), std::string::npos);
    }
    // The readable file comes first, so an empty output shows that the tool opens all its files
    // before it writes any of the report.
    write_file(dir / "damaged.bin", read_file(second).substr(0, 100));
    const auto run = run_process({tool, "report", private_key(), first, dir / "damaged.bin"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("damaged.bin"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << "no part of a report";
}

// Unlike the report, the trial table keeps what it can: a file that does not open is skipped and
// named, and the others still give their rows.
TEST_F(ServiceTool, TrialTableOverTwoResultFilesSkipsADamagedOneAndReadsBackWithPythonsCsv) {
    ordered_json first = hand_made("dr.a@x.fr", "AAAA");
    // Zero and false are chosen to catch a writer that takes them for missing values.
    first["display"] = ordered_json::parse(R"({"width":1920,"height":1080,"refresh_hz":0,"renderer":"opengl",)"
                                           R"("vsync":false,"present_interval_ms":{"mean":15.87,"sd":3.7}})");
    ordered_json second = hand_made("Dr \"Zoé\", Müller", "BBBB");
    second["apprentissageB"] = ordered_json::array();
    // The two trials cover a wrong answer to a non-target and a trial that gave no result. The
    // foreperiods of 5250 and 1500 ms fall into the classes "long" and "short". The table takes
    // them from twait1, not from the 5.2509 in the picture's entry.
    second["testB"] = {{{"img", {"Items_images_test_classes/VB_chat.svg", "Vivant", "Blanc", 5.2509}},
                        {"twait2", 3000},
                        {"img_path", "/p/VB_chat.svg"},
                        {"twait1", 5250},
                        {"color", "Gris"},
                        {"code", "OK"},
                        {"trep", 288},
                        {"correct", false}},
                       {{"img", {"Items_images_test_classes/OG_verre.svg", "Objet", "Gris", 1.5}},
                        {"twait2", 3000},
                        {"img_path", "/p/OG_verre.svg"},
                        {"twait1", 1500},
                        {"color", "Gris"},
                        {"code", nullptr},
                        {"trep", -1},
                        {"correct", false}}};
    const fs::path one = encrypted("one.bin", first);
    const fs::path two = encrypted("two.bin", second);
    std::string bytes = read_file(one);
    // A change in the last byte leaves everything before it intact, so the tool has to check the
    // file to its end to notice it.
    bytes[bytes.size() - 1] ^= 0x20;
    write_file(dir / "damaged.bin", bytes);

    const fs::path csv = dir / "trials.csv";
    const auto run = run_process({tool, "trials", private_key(), one, dir / "damaged.bin", two, "-o", csv});
    // The exit code reports the skipped file even though the table was written.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find((dir / "damaged.bin").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 of 3 result files skipped"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("one.bin"), std::string::npos) << run.err;

    const std::string table = read_file(csv);
    // The column names and their order are a contract with whoever reads the table, so the whole
    // header is spelled out.
    EXPECT_TRUE(table.starts_with(
        "patient_code,test_date,clinician,age_years,sex,laterality,education,education_label,retest,mode,mode_label,"
        "language1,language2,protocol_version,velorin_version,test,phase,attempt,position,picture,kind,type,"
        "type_label,colour,colour_label,target,foreperiod_ms,foreperiod_class,code,response_time_ms,outcome,"
        "correct,display_width,display_height,display_refresh_hz,display_renderer,display_vsync,"
        "present_interval_mean_ms,present_interval_sd_ms\r\n"));
    const auto read = run_process({test_helpers::system_python, "-c",
                                   "import csv,json,sys\n"
                                   "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                   "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))",
                                   csv});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // Python prints one JSON array for the whole table, with the header as its first element.
    ordered_json rows = ordered_json::parse(read.out);
    // The screen's columns close every row: the record's display, or empty cells for a record
    // without one.
    const ordered_json screens = {
        {"display_width", "display_height", "display_refresh_hz", "display_renderer", "display_vsync",
         "present_interval_mean_ms", "present_interval_sd_ms"},
        {"1920", "1080", "0", "opengl", "false", "15.87", "3.7"},
        {"", "", "", "", "", "", ""},
        {"", "", "", "", "", "", ""},
        {"", "", "", "", "", "", ""},
    };
    ASSERT_EQ(rows.size(), screens.size());
    // i counts the header as row 0, as screens does.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 39u) << i;
        EXPECT_EQ(ordered_json(rows[i].end() - 7, rows[i].end()), screens[i]) << i;
        // Erasing must come after the comparison above. What is left can be compared with rows
        // that say nothing about the screen.
        rows[i].erase(rows[i].end() - 7, rows[i].end());
    }
    // A hand-made record has no form values: their cells are empty.
    const auto row = [](const std::string& code, const std::string& clinician, std::vector<std::string> trial) {
        std::vector<std::string> cells = {
            code, "2024-05-03T14:25", clinician, "", "", "", "", "", "", "", "", "", "", "", ""};
        cells.insert(cells.end(), trial.begin(), trial.end());
        return cells;
    };
    // Both records share this practice trial, so its cells are written once. The kind "VB" equals
    // the prefix of the picture's file name, and the label columns are in French because no --lang
    // is given.
    const std::vector<std::string> practice = {"pretest",
                                               "practice",
                                               "1",
                                               "1",
                                               "Items_images_demos/VB_lapin.svg",
                                               "VB",
                                               "Vivant",
                                               "être vivant",
                                               "Blanc",
                                               "blanc",
                                               "true",
                                               "4500",
                                               "",
                                               "OK",
                                               "402",
                                               "hit",
                                               "true"};
    const ordered_json expected = {
        row("AAAA", "dr.a@x.fr", practice),
        row("BBBB", "Dr \"Zoé\", Müller", practice),
        row("BBBB", "Dr \"Zoé\", Müller",
            {"B", "test", "", "1", "Items_images_test_classes/VB_chat.svg", "VB", "Vivant", "être vivant", "Blanc",
             "blanc", "false", "5250", "long", "OK", "288", "commission", "false"}),
        row("BBBB", "Dr \"Zoé\", Müller",
            {"B", "test", "", "2", "Items_images_test_classes/OG_verre.svg", "OG", "Objet", "objet", "Gris", "gris",
             "true", "1500", "short", "", "", "no_result", "false"}),
    };
    ASSERT_FALSE(rows.empty());
    // The arrays are compared whole, so an extra, missing or reordered row fails as well as a
    // wrong cell.
    EXPECT_EQ(ordered_json(rows.begin() + 1, rows.end()), expected);
    EXPECT_NE(table.find("\"Dr \"\"Zoé\"\", Müller\""), std::string::npos) << "RFC 4180 quoting";
}

// Each row carries its session: the ISO 8601 test date, the age at the test from the birth
// month, and the form values as codes whatever language the interface stored them in, with
// readable columns in the researcher's language. Written to standard output without -o.
TEST_F(ServiceTool, TrialTableRepeatsTheSessionWithAgeAndCodesOnEveryRow) {
    struct Case {
        const char* code;
        const char* born;
        const char* tested;
        // Written with one decimal, or empty when no age can be computed.
        const char* age; // days from the first of the birth month ÷ 365.25, rounded down
    };
    // The cases sit on the edges of the rule. AGE4 has 366 days, or 1.002 years, and reaches 1.0,
    // while AGE3 with one day less stays at 0.9. AGE7 counts two days from 1 May and gives 0.0,
    // which must not be confused with the empty age of AGE8.
    const Case ages[] = {
        {"AGE1", "5/2000", "2024-05-03-1425", "24.0"},  // two days past 24 years
        {"AGE2", "06/2000", "2024-05-03-1425", "23.9"}, // a month short of 24
        {"AGE3", "1/2001", "2002-01-01-0900", "0.9"},   // 365 days: 0.999 years, not rounded up
        {"AGE4", "1/2000", "2001-01-01-0000", "1.0"},   // 366 days across a leap year
        {"AGE5", "2/2024", "2024-05-03-1425", "0.2"},   // 92 days
        {"AGE6", "12/1959", "2024-05-03-1425", "64.4"},
        {"AGE7", "5/2024", "2024-05-03-1425", "0.0"}, // born in the month of the test
        {"AGE8", "6/2024", "2024-05-03-1425", ""},    // a birth month after the test
        {"AGE9", "13/2000", "2024-05-03-1425", ""},   // no such month
    };
    std::vector<std::string> args = {tool, "trials", "--lang", "en", private_key()};
    for (const Case& c : ages) {
        ordered_json record = hand_made("dr.a@x.fr", c.code);
        record["date_naissance"] = c.born;
        record["testdate"] = c.tested;
        record["version"] = "expert-v1";
        record["velorin_version"] = "1.0.0";
        // The files are passed in the order of the cases, but Python's answer is looked up by
        // patient code, so the order does not matter to the checks.
        args.push_back(encrypted(std::string(c.code) + ".bin", record));
    }
    // The same patient form filled in a French and in an English window.
    const std::pair<const char*, ordered_json> forms[] = {
        {"FORMFR", {{"sexe", "Féminin"}, {"lateralite", "Droitier"}, {"retest", "Premier test"}}},
        {"FORMEN", {{"sexe", "Female"}, {"lateralite", "Right-handed"}, {"retest", "First test"}}},
    };
    for (const auto& [code, labels] : forms) {
        ordered_json record = hand_made("dr.a@x.fr", code);
        record.update(labels);
        // These values are already codes, or null, and do not depend on the language of the
        // window.
        record.update({{"etudes", "bac+3"}, {"mode", "distanciel"}, {"langue1", "fr"}, {"langue2", nullptr}});
        args.push_back(encrypted(std::string(code) + ".bin", record));
    }
    const auto run = run_process(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path csv = dir / "session.csv";
    write_file(csv, run.out);

    // Python reads the table, checks that every row of a file repeats the same session,
    // parses each date as ISO 8601 and computes each age itself from the birth month.
    ordered_json born = ordered_json::object();
    for (const Case& c : ages)
        born[c.code] = c.born;
    // The birth months go to Python as JSON in its second argument, so its ages come from the same
    // input as the tool's but from separate code. Codes missing from that object, those of the two
    // forms, get no python_age.
    const auto read =
        run_process({test_helpers::system_python, "-c",
                     "import csv,datetime,json,math,sys\n"
                     "rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                     "born = json.loads(sys.argv[2])\n"
                     "sessions = {}\n"
                     "for r in rows:\n"
                     "    s = {k: r[k] for k in list(r)[:15]}\n"
                     "    if sessions.setdefault(r['patient_code'], s) != s: sys.exit('session differs: ' + str(r))\n"
                     "    s.update(type_label=r['type_label'], colour_label=r['colour_label'])\n"
                     "for code, s in sessions.items():\n"
                     "    t = datetime.datetime.fromisoformat(s['test_date'])\n"
                     "    s['python_date'] = t.strftime('%Y-%m-%d-%H%M')\n"
                     "    if code in born:\n"
                     "        m, y = born[code].split('/')\n"
                     "        try: days = (t.date() - datetime.date(int(y), int(m), 1)).days\n"
                     "        except ValueError: days = -1\n"
                     "        s['python_age'] = f'{math.floor(days * 10 / 365.25) / 10:.1f}' if days >= 0 else ''\n"
                     "print(json.dumps(sessions, ensure_ascii=False))",
                     csv, born.dump()});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const ordered_json sessions = ordered_json::parse(read.out);
    ASSERT_EQ(sessions.size(), std::size(ages) + std::size(forms));
    for (const Case& c : ages) {
        SCOPED_TRACE(c.code);
        // at() throws if a code is missing, where operator[] on a constant object has no defined
        // result.
        const ordered_json& session = sessions.at(c.code);
        EXPECT_EQ(session["age_years"], c.age);
        EXPECT_EQ(session["python_age"], c.age);
        // The tool turned "2024-05-03-1425" into ISO 8601 and Python turned it back, so the two
        // strings can be compared directly.
        EXPECT_EQ(session["python_date"], c.tested) << "the ISO 8601 date names the same minute";
        EXPECT_EQ(session["protocol_version"], "expert-v1");
        EXPECT_EQ(session["velorin_version"], "1.0.0");
        EXPECT_EQ(session["type_label"], "living thing");
        EXPECT_EQ(session["colour_label"], "white");
    }
    EXPECT_EQ(sessions["AGE1"]["test_date"], "2024-05-03T14:25");
    for (const auto& [code, labels] : forms) {
        SCOPED_TRACE(code);
        const ordered_json& session = sessions.at(code);
        // The empty age comes from the missing birth month, and the empty second language from a
        // null.
        const std::pair<const char*, const char*> cells[] = {
            {"sex", "female"},
            {"laterality", "right"},
            {"retest", "first_test"},
            {"education", "bac+3"},
            {"education_label", "Bachelor's degree"},
            {"mode", "distanciel"},
            {"mode_label", "At home"},
            {"language1", "fr"},
            {"language2", ""},
            {"age_years", ""},
        };
        for (const auto& [column, value] : cells)
            EXPECT_EQ(session[column], value) << column;
    }
}

// Here the record comes from the runner and not from the test, so the table is tried on the
// structure that a real session stores, including a repeated learning.
TEST_F(ServiceTool, TrialTableOfARunnersBatteryHasOneRowPerTrial) {
    VariedPatient patient{runner, {}, {}, {}};
    const fs::path result = battery(
        "Léa", [&patient](const std::string& picture) { return patient.answer(picture); }, 3, "");
    const fs::path csv = dir / "battery.csv";
    const auto run = run_process({tool, "trials", private_key(), result, "-o", csv});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto read = run_process({test_helpers::system_python, "-c",
                                   "import csv,collections,sys\n"
                                   "rows = list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                                   "c = collections.Counter((r['test'], r['phase']) for r in rows)\n"
                                   "print(' '.join(f'{t}/{p}={n}' for (t, p), n in sorted(c.items())))",
                                   csv});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // Trials that failed, were missed or were released early have rows too: test A keeps all 16
    // although it has 13 hits.
    EXPECT_EQ(read.out, "A/learning=4 A/test=16 B/learning=8 B/test=16 C/learning=4 C/test=20 pretest/practice=1\n");
}

// Each case breaks one thing and expects its own message, so that a user can tell a wrong key from
// a damaged file or a missing catalogue.
TEST_F(ServiceTool, UnreadableInputFailsWithAClearMessageAndWritesNothing) {
    ordered_json record = hand_made("dr.a@x.fr", "AAAA");
    const fs::path good = encrypted("good.bin", record);
    record["prealable"][0].erase("trep");
    const fs::path missing_field = encrypted("missing.bin", record);
    // Encrypted properly and valid as JSON, but an array where a record must be an object. The
    // fault is seen after decryption.
    const fs::path not_a_record = encrypted("array.bin", ordered_json::array({1, 2}));
    const std::string bytes = read_file(good);
    write_file(dir / "truncated.bin", bytes.substr(0, 200));
    std::string altered = bytes;
    // Works on a copy of the intact bytes. Since the length is unchanged, the truncation message
    // cannot apply.
    altered[270] ^= 0x01;
    write_file(dir / "altered.bin", altered);
    write_file(dir / "key.txt", "not a key");

    struct Case {
        // The name of the case, used in failure messages alone.
        const char* what;
        fs::path key;
        fs::path result;
        std::vector<std::string> options;
        std::string message;
    };
    // Apart from the wrong key and the file that is no key, the cases use the "service" key, so
    // the fault lies in the result file or in the options.
    const std::vector<Case> cases = {
        {"wrong key", private_key("other"), good, {}, "was not made for this private key"},
        {"altered file", private_key(), dir / "altered.bin", {}, "fails its authentication check"},
        {"truncated file", private_key(), dir / "truncated.bin", {}, "is truncated: 200 bytes"},
        {"missing file", private_key(), dir / "absent.bin", {}, "Cannot read the result file"},
        {"missing field",
         private_key(),
         missing_field,
         {},
         "cannot be read as a patient record: prealable, trial 1: the key \"trep\" is missing"},
        {"not a record", private_key(), not_a_record, {}, "holds no patient record"},
        {"not a key", dir / "key.txt", good, {}, "holds no readable private key"},
        {"no catalogue",
         private_key(),
         good,
         {"--lang", "de"},
         "No message catalogue \"velorin-service\" for the language \"de\""},
    };
    for (const Case& c : cases) {
        const fs::path pdf = dir / "out.pdf";
        std::vector<std::string> args = {tool, "report"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.key.string(), c.result.string(), "-o", pdf.string()});
        const auto run = run_process(args);
        // 1 stands for input that could not be used. The value 2 is kept for a wrong command line.
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_FALSE(fs::exists(pdf)) << c.what;
        // The three cases with another key or with options end here, and the other five are
        // repeated with the trials command.
        if (!c.options.empty() || c.key != private_key())
            continue;
        const auto table = run_process({tool, "trials", c.key, c.result, "-o", dir / "out.csv"});
        EXPECT_EQ(table.exit_code, 1) << c.what;
        EXPECT_NE(table.err.find(c.message), std::string::npos) << c.what << ": " << table.err;
        const std::string written = read_file(dir / "out.csv");
        // The header is written even when the one result file is skipped.
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << c.what << ": only the header";
    }
}

// These command lines name no real key or file, so a usage error must be found from the arguments
// alone.
TEST(ServiceToolUsage, RefusesWrongUsage) {
    // "--scale" is a valid-looking option with a value and both files present, so its refusal
    // shows that unknown options are not ignored. The empty language likewise has a value, but an
    // unusable one.
    const std::vector<std::vector<std::string>> mistakes = {
        {tool, "report", "k"},
        {tool, "report", "k", "r", "-o"},
        {tool, "report", "k", "-o", "x.pdf"},
        {tool, "report", "--lang"},
        {tool, "trials", "k", "-o", "x.csv"},
        {tool, "trials", "--scale", "2", "k", "r"},
        {tool, "report", "--lang", ""},
    };
    for (const auto& args : mistakes) {
        const auto run = run_process(args);
        EXPECT_EQ(run.exit_code, 2) << args.size();
        EXPECT_NE(run.err.find("usage"), std::string::npos) << run.err;
    }
}

} // namespace
