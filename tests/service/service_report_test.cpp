// The service tool's report, on result files written by the test runner with a scripted
// patient and on hand-made records, read back with poppler's tools.

#include "tests/service/ServiceTool.h"
#include "tests/support/ChildProcess.h"
#include "tools/service/record_values.h"
#include "tools/service/report_plots.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace constants;
using namespace service_test;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::write_file;

namespace {

const fs::path rendered_pages = SERVICE_TEST_OUTPUT;

// "433,0" in French, "433.0" in English.
std::string decimal(double value, char separator = ',') {
    // The text is rounded to one decimal, then its dot is replaced: 433 gives `433.0`, then
    // `433,0`. This counts on a numeric locale that writes a dot, as the default "C" locale does.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string written = text;
    written[written.find('.')] = separator;
    return written;
}

// A missing value must print as a dash, never as `0,0`, which would read as a measured time.
std::string decimal_or_dash(const std::optional<double>& value) { return value ? decimal(*value) : "—"; }

// The cells of every row of the report's table whose label is `label`, in page order,
// from pdftotext's layout text: the label, then three cells set apart by two spaces or more.
std::vector<std::vector<std::string>> table_rows(const std::string& layout, const std::string& label) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(layout);
    // One space does not part cells, so a cell such as `2 (2, 0)` stays whole.
    static const std::regex cells_apart(R"( {2,})");
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size(), label) != 0)
            continue;
        const std::string rest = line.substr(start + label.size());
        // The label has to be followed by two blanks, or it is only the beginning of a longer one:
        // `Essais` must not take the row `Essais sans résultat`.
        if (!std::regex_search(rest.substr(0, 2), std::regex("^ {2}")))
            continue;
        std::vector<std::string> cells;
        const std::string trimmed = rest.substr(rest.find_first_not_of(' '));
        // The index -1 walks the pieces between the separators: `13      12      19` gives the
        // cells `13`, `12` and `19`. A single blank left at a cell's end is cut off.
        for (std::sregex_token_iterator it(trimmed.begin(), trimmed.end(), cells_apart, -1), end; it != end; ++it)
            if (!it->str().empty())
                cells.push_back(std::regex_replace(it->str(), std::regex(" +$"), ""));
        rows.push_back(cells);
    }
    return rows;
}

// With `layout` the columns keep their places on the line, which `table_rows` needs. Without it
// the words come in reading order, which suits phrases that wrap within a cell.
std::string pdftotext(const fs::path& pdf, bool layout) {
    std::vector<std::string> args = {"/usr/bin/pdftotext"};
    if (layout)
        args.push_back("-layout");
    args.insert(args.end(), {pdf.string(), "-"});
    const auto run = run_process(args);
    // An ASSERT would not compile in a function that returns a value, so a failure is recorded and
    // the text so far is returned.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

int page_count(const fs::path& pdf) {
    const auto info = run_process({"/usr/bin/pdfinfo", pdf.string()});
    std::smatch pages;
    // A failed run gives -1, which matches no expected count, so the calling check fails instead
    // of an exception ending the case.
    if (info.exit_code != 0 || !std::regex_search(info.out, pages, std::regex(R"(Pages:\s+(\d+))")))
        return -1;
    return std::stoi(pages[1]);
}

// Pictures of a report's pages for a person to look at, kept in the build tree.
void render_pages(const fs::path& pdf, const std::string& name, int pages) {
    fs::create_directories(rendered_pages);
    // An ASSERT in here leaves only this function; the calling case goes on with its other checks.
    const auto run = run_process({"/usr/bin/pdftoppm", "-r", "100", "-png", pdf.string(), rendered_pages / name});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (int page = 1; page <= pages; ++page) {
        // pdftoppm adds the page number to the name, as in `report-fr-1.png`. It pads the number
        // with zeros from ten pages on, so these names hold for shorter reports.
        const fs::path png = rendered_pages / (name + "-" + std::to_string(page) + ".png");
        ASSERT_TRUE(fs::exists(png)) << png;
        // A PNG file starts with one byte outside ASCII, followed by these three letters.
        EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
    }
}

TEST_F(ServiceTool, ReportOfAWholeBatteryHoldsTheScoringsFiguresOnTwoPages) {
    VariedPatient patient{runner, {}, {}, {}};
    // The 4 is the mark looked for below as `4 / 5`, and the last argument is the comment that the
    // report must repeat.
    const fs::path result = battery(
        "Anne", [&patient](const std::string& picture) { return patient.answer(picture); }, 4,
        "Très coopérante ; « attentive »");
    // The expected figures are computed from the same encrypted file, so the checks compare the
    // report with the scoring whatever times were drawn.
    const scoring::Results results = scored(result);
    // What the script makes certain, whatever the draws.
    const scoring::Counts& a = results.tests[0].counts;
    // The 13 hits, the trial without result, the omission and the anticipation add up to these 16
    // trials.
    EXPECT_EQ(a.trials, 16u);
    EXPECT_EQ(a.hits, 13u);
    EXPECT_EQ(a.no_result, 1u);
    EXPECT_EQ(a.omissions, 1u);
    EXPECT_EQ(a.anticipations, 1u);
    EXPECT_EQ(results.tests[1].attempts.size(), 2u);
    // Two failures in the first of two attempts: the learning row further down must show this as
    // `2 (2, 0)`.
    EXPECT_EQ(results.tests[1].attempts[0].failures, 2);
    EXPECT_EQ(results.tests[1].counts.commissions, 1u);
    EXPECT_EQ(results.tests[2].counts.trials, 20u);
    EXPECT_EQ(results.tests[2].counts.commissions, 1u);

    const fs::path pdf = dir / "report.pdf";
    const auto run = run_process({tool, "report", private_key(), result, "-o", pdf});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(pdf).substr(0, 5), "%PDF-");
    EXPECT_EQ(page_count(pdf), 2);
    render_pages(pdf, "report-fr", 2);

    const std::string layout = pdftotext(pdf, true);
    const std::string code = runner.record()->at("code_patient");
    // The short code that the window showed and the correspondence file holds, beside the full one.
    EXPECT_TRUE(std::regex_search(layout, std::regex("Code patient +" + code.substr(0, 6) + " +" + code + "\n")))
        << layout;
    // These are searched in the layout text, line ends included, so each has to stand unbroken on
    // one line.
    for (const char* text : {"Zoé.Müller@clinique.fr", "Féminin", "Gaucher", "Premier test", "Bac +5 (master)",
                             "Français", "Anglais", "En présentiel", "Lunettes oubliées, « fatiguée ».",
                             "Très coopérante ; « attentive »", "Latéralité", "Études"})
        EXPECT_NE(layout.find(text), std::string::npos) << text;
    // The age is a whole number of tenths of a year, so 655 would print as `65,5 ans`. The test
    // date comes from the record, which keeps the expected age right on whatever day the test
    // runs.
    const auto age = record_values::age_in_tenths("03/1960", runner.record()->at("testdate"));
    ASSERT_TRUE(age);
    EXPECT_NE(layout.find(decimal(*age / 10.0) + " ans"), std::string::npos) << layout;
    // pdftotext takes the narrow gaps around the slash for none.
    EXPECT_TRUE(std::regex_search(layout, std::regex("Note de la passation +4 ?/ ?5\n"))) << layout;
    // Tests B and C's targets in lower case within the phrase, word by word as a cell may wrap.
    const std::string text = std::regex_replace(pdftotext(pdf, false), std::regex(R"(\s+)"), " ");
    for (const scoring::TestResult& test : {results.tests[1], results.tests[2]}) {
        ASSERT_TRUE(test.target_colour);
        std::string target = "fond " + std::string(*test.target_colour == "Blanc" ? "blanc" : "gris");
        // A target without a type is described by its background alone, such as `fond blanc`; with
        // one it becomes `objet sur fond blanc`.
        if (test.target_type)
            target = (*test.target_type == "Vivant" ? "être vivant sur " : "objet sur ") + target;
        // Each space becomes `\b.*\b`, so the words must appear whole and in this order, but words
        // from neighbouring cells may stand between them.
        EXPECT_TRUE(std::regex_search(text, std::regex(std::regex_replace(target, std::regex(" "), R"(\b.*\b)"))))
            << test.letter << ": " << target << " in " << text;
    }
    // The search minds case: `blanc` in a phrase passes, while the record's own `Blanc` would be
    // caught.
    for (const char* recorded : {"Blanc", "Gris", "Vivant", "Objet"})
        EXPECT_EQ(text.find(recorded), std::string::npos) << "a recorded name in the report: " << recorded;
    // Runs of blanks are made one space first, because this long sentence wraps on the page. Its
    // interval of 16,67 ms is one frame at 60 Hz: 1000 / 60.
    EXPECT_NE(std::regex_replace(layout, std::regex(R"(\s+)"), " ")
                  .find("Écran de passation 1920 × 1080, 60 Hz, rendu scripted ; présentations synchronisées, 16,67 ms "
                        "d'intervalle (écart type 0,10 ms)"),
              std::string::npos)
        << layout;

    using Figure = std::function<std::string(const scoring::Counts&)>;
    // Takes a pointer to a field and returns a function that reads that field from whichever
    // test's counts it is given, so one table entry serves all three columns.
    const auto count = [](std::size_t scoring::Counts::*member) {
        return Figure([member](const scoring::Counts& c) { return std::to_string(c.*member); });
    };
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
        // Exactly one row may carry the label, and its three cells follow the order of
        // `results.tests`.
        ASSERT_EQ(rows.size(), 1u) << label;
        ASSERT_EQ(rows[0].size(), 3u) << label;
        for (std::size_t t = 0; t < 3; ++t)
            EXPECT_EQ(rows[0][t], figure(results.tests[t].counts)) << label << ", test " << t;
    }
    // The three groups of times, in the order of the page: all hits, short, long.
    const scoring::Spread scoring::Counts::*groups[] = {&scoring::Counts::times, &scoring::Counts::times_short,
                                                        &scoring::Counts::times_long};
    const std::vector<std::pair<std::string, std::function<std::string(const scoring::Spread&)>>> spread_rows = {
        {"n", [](const scoring::Spread& s) { return std::to_string(s.n); }},
        {"Médiane", [](const scoring::Spread& s) { return decimal_or_dash(s.median); }},
        {"Moyenne", [](const scoring::Spread& s) { return decimal_or_dash(s.mean); }},
        {"Écart type", [](const scoring::Spread& s) { return decimal_or_dash(s.sd); }},
    };
    for (const auto& [label, figure] : spread_rows) {
        const auto rows = table_rows(layout, label);
        // One row for each group of times; a dash counts as a cell, so a group without a median
        // still fills its columns.
        ASSERT_EQ(rows.size(), 3u) << label;
        for (std::size_t g = 0; g < 3; ++g)
            for (std::size_t t = 0; t < 3; ++t)
                EXPECT_EQ(rows[g].at(t), figure(results.tests[t].counts.*groups[g])) << label << ", group " << g;
    }
    const auto learning = table_rows(layout, "Apprentissage : essais (échecs par essai)");
    ASSERT_EQ(learning.size(), 1u);
    // Each cell gives the number of attempts, then the failures in each: `2 (2, 0)` is two
    // attempts, the first with two failures and the second with none.
    EXPECT_EQ(learning[0], (std::vector<std::string>{"1 (0)", "2 (2, 0)", "1 (0)"}));

    // The English catalogue: translated labels, a decimal point, the same figures.
    const fs::path english = dir / "report-en.pdf";
    const auto run_en = run_process({tool, "report", "--lang", "en", private_key(), result, "-o", english});
    ASSERT_EQ(run_en.exit_code, 0) << run_en.err;
    EXPECT_EQ(page_count(english), 2);
    const std::string layout_en = pdftotext(english, true);
    const auto accuracy = table_rows(layout_en, "Accuracy");
    ASSERT_EQ(accuracy.size(), 1u);
    // English sets the percent sign right against the number, where the French report puts a space
    // before it.
    EXPECT_EQ(accuracy[0].at(0), decimal(*a.accuracy, '.') + "%");
    EXPECT_EQ(table_rows(layout_en, "Omissions (target without a response)").size(), 1u);
    EXPECT_EQ(layout_en.find("Exactitude"), std::string::npos);
    render_pages(english, "report-en", 2);

    // Every value in English, and not one French value or target word left.
    const std::string text_en = std::regex_replace(pdftotext(english, false), std::regex(R"(\s+)"), " ");
    for (const char* value : {"Female", "Left-handed", "Taken before", "First test", "Date of birth", "Master's degree",
                              "First language", "French", "English", "In person", "every picture", " years"})
        EXPECT_NE(text_en.find(value), std::string::npos) << value;
    EXPECT_NE(text_en.find(decimal(*age / 10.0, '.') + " years"), std::string::npos);
    // Tests B and C's targets, word by word: a cell may wrap, and pdftotext may then set the
    // other cells' words between its lines.
    for (const scoring::TestResult& test : {results.tests[1], results.tests[2]}) {
        ASSERT_TRUE(test.target_colour);
        // The words are built from the recorded French names, since the record is the same for
        // both languages: `Vivant` on `Gris` has to read `animal on a grey background`.
        std::string target = (*test.target_colour == "Blanc" ? "white" : "grey") + std::string(" background");
        if (test.target_type)
            target = (*test.target_type == "Vivant" ? "animal on a " : "object on a ") + target;
        EXPECT_TRUE(std::regex_search(text_en, std::regex(std::regex_replace(target, std::regex(" "), R"(\b.*\b)"))))
            << test.letter << ": " << target << " in " << text_en;
    }
    // Both cases of a word are listed because the search minds case. Words from the free comments
    // are left out: the battery's comment is in French and is no catalogue text.
    for (const char* french :
         {"Féminin", "Gaucher", "Premier test", "Bac +5", "Français", "Anglais", "présentiel", "fond", "Vivant",
          "vivant", "Objet", "objet", "Blanc", "blanc", "Gris", "gris", "aucune", "toute image"})
        EXPECT_EQ(text_en.find(french), std::string::npos) << "French in the English report: " << french;
    // A plain search for ` ans` would also hit an English word such as `answer`, so the pattern
    // asks for a digit before it and the end of the word after it.
    EXPECT_FALSE(std::regex_search(text_en, std::regex(R"(\d ans\b)")));
}

TEST_F(ServiceTool, ABatteryStoppedByAFailedLearningIsReportedAsFarAsItWent) {
    const fs::path result = battery(
        "Paul",
        [this](const std::string& picture) {
            // The phase is read from the live record at each picture. Phase A gets a wrong answer
            // every time, so its learning cannot succeed, while other phases, the pre-test among
            // them, get good ones. A picture name of eight characters gives 350 + 8 = 358.
            return running_phase(*runner.record()) == "A" ? Outcome{FAUSSE_REPONSE, 30}
                                                          : Outcome{GOOD, 350 + static_cast<int>(picture.size())};
        },
        0, "");
    const fs::path pdf = dir / "stopped.pdf";
    const auto run = run_process({tool, "report", private_key(), result, "-o", pdf});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The stopped battery has no test times to draw, so the second page seen in the whole
    // battery's report must not appear.
    EXPECT_EQ(page_count(pdf), 1) << "no test proper, no page of plots";
    // Cells wrap, so the words are looked for with every run of blanks as one space.
    const std::string text = std::regex_replace(pdftotext(pdf, false), std::regex(R"(\s+)"), " ");
    EXPECT_NE(text.find("apprentissage non concluant"), std::string::npos) << text;
    const std::string layout = pdftotext(pdf, true);
    EXPECT_TRUE(std::regex_search(layout, std::regex("Pré-test \\(codes des essais\\) +1 \\(OK\\)\n"))) << layout;
    // The battery was given the mark 0, which has to read as no mark and not as `0 / 5`.
    EXPECT_TRUE(std::regex_search(layout, std::regex("Note de la passation +aucune\n"))) << layout;
    const auto learning = table_rows(layout, "Apprentissage : essais (échecs par essai)");
    ASSERT_EQ(learning.size(), 1u);
    // Three attempts with four failures each end the battery in the first test. The other two were
    // never begun and show a dash, not a zero.
    EXPECT_EQ(learning[0], (std::vector<std::string>{"3 (4, 4, 4)", "—", "—"}));
    render_pages(pdf, "report-stopped", 1);
}

// Several result files make one PDF, a section each, written to standard output without
// -o or with "-o -"; one file that does not open stops the whole report.
TEST_F(ServiceTool, ReportOfSeveralFilesHasOneSectionPerFileOnStandardOutput) {
    // Six distinct characters and 58 repeated ones make a code of 64. The first six are the short
    // code, so the two records differ in both forms.
    const std::string first_code = "1A2B3C" + std::string(58, 'D');
    const std::string second_code = "4E5F6A" + std::string(58, 'E');
    const fs::path first = encrypted("first.bin", hand_made("dr.a@x.fr", first_code));
    const fs::path second = encrypted("second.bin", hand_made("dr.b@x.fr", second_code));
    // Leaving `-o` out and giving it a dash must both send the PDF to standard output, so the same
    // checks run for each.
    for (const std::vector<std::string>& output : {std::vector<std::string>{}, std::vector<std::string>{"-o", "-"}}) {
        std::vector<std::string> args = {tool, "report", private_key(), first, second};
        args.insert(args.end(), output.begin(), output.end());
        const auto run = run_process(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const fs::path pdf = dir / "both.pdf";
        // The captured output is saved unchanged, since poppler's tools are given a file to read.
        write_file(pdf, run.out);
        EXPECT_EQ(page_count(pdf), 2) << "one page for each record without a test proper";
        const std::string layout = pdftotext(pdf, true);
        for (const std::string& code : {first_code, second_code})
            EXPECT_TRUE(std::regex_search(layout, std::regex("Code patient +" + code.substr(0, 6) + " +" + code)))
                << layout;
        EXPECT_LT(layout.find(first_code), layout.find(second_code)) << "sections in the order of the files";
        // pdftotext closes each page with a form feed, so two pages leave two of them.
        EXPECT_EQ(std::count(layout.begin(), layout.end(), '\f'), 2);
        // Pages are numbered within a section: each reads `1 sur 1` although the PDF has two.
        EXPECT_NE(layout.find("Page 1 sur 1"), std::string::npos);
    }
    // The first 100 bytes of a good file stand for one cut short, which must not open.
    write_file(dir / "damaged.bin", read_file(second).substr(0, 100));
    // The good file comes first, so an empty output shows that nothing of its section was written
    // before the second file failed.
    const auto run = run_process({tool, "report", private_key(), first, dir / "damaged.bin"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("damaged.bin"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << "no part of a report";
}

// PLplot loads its devices at run time, from PLPLOT_DRV_DIR when it is set. Without its
// cairo device (a machine lacking plplot-driver-cairo), or without any device, the report
// is refused with the tool's own message: no menu of other devices, no answer read from
// standard input, nothing written in the working folder nor at -o.
TEST_F(ServiceTool, AReportWithoutPlplotsCairoDeviceIsRefusedWithoutAskingOrWriting) {
    VariedPatient patient{runner, {}, {}, {}};
    const fs::path result = battery(
        "Anne", [&patient](const std::string& picture) { return patient.answer(picture); }, 4, "");
    // Without plots to draw the missing device would not matter, and the refusals below would
    // prove nothing.
    ASSERT_TRUE(report::has_plots(scored(result)));
    const test_helpers::TempDir no_cairo;
    for (const fs::directory_entry& driver : fs::directory_iterator(PLPLOT_DRIVER_DIR))
        if (!driver.path().filename().string().starts_with("cairo."))
            fs::create_symlink(driver.path(), no_cairo / driver.path().filename());
    // Stays empty, so that PLplot finds no device at all.
    const test_helpers::TempDir no_driver;
    // The two cases fail at different points: in the first PLplot has devices but not the one
    // asked for, in the second the library itself reports an error, which the tool passes on under
    // its own name.
    const struct {
        fs::path drivers;
        std::string refusal;
    } cases[] = {
        {no_cairo.path(), "velorin-service: cannot draw the report's plots: PLplot has no device extcairo"},
        {no_driver.path(), "velorin-service: the plotting library failed: No device drivers found"},
    };
    for (const auto& [drivers, refusal] : cases) {
        SCOPED_TRACE(drivers);
        // The answers PLplot's menu would take (the first device, then a file name) wait in a
        // pipe that the test holds open: whatever the tool reads of them is gone from it.
        const test_helpers::TempDir work;
        // The captured streams and the pipe live apart from `work`, which must still be empty at
        // the end.
        const test_helpers::TempDir capture;
        const fs::path answers_pipe = capture / "answers";
        ASSERT_EQ(::mkfifo(answers_pipe.c_str(), 0600), 0);
        // Opening a pipe for writing alone would block until a reader came. On Linux, opening it
        // for both returns at once, and holding it keeps the unread bytes countable after the tool
        // has ended. `O_CLOEXEC` keeps this descriptor out of the child.
        const int answers = ::open(answers_pipe.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(answers, 0);
        const std::string typed = "1\nstray.ps\n";
        // These 11 bytes fit in the pipe's buffer, so the write does not wait for a reader.
        ASSERT_EQ(::write(answers, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        // `env -C` changes the folder before it starts the tool, so a stray file with a relative
        // name would land in `work`. The report's own path lies there too, and one check for
        // emptiness covers both.
        test_support::Launch launch(
            {"/usr/bin/env", "-C", work.path(), tool, "report", private_key(), result, "-o", work / "report.pdf"});
        launch.environment["PLPLOT_DRV_DIR"] = drivers.string();
        launch.input = answers_pipe;
        launch.output = capture / "out";
        launch.error = capture / "err";
        int status = -1;
        {
            test_support::ChildProcess child(launch);
            // The limit of a minute is for a tool that would sit waiting at a menu; the pipe never
            // gives it an end of input.
            status = child.wait(std::chrono::minutes(1));
        }
        int unread = -1;
        // FIONREAD gives the bytes still in the pipe: 11 if the tool left its input alone, fewer
        // if it took any.
        EXPECT_EQ(::ioctl(answers, FIONREAD, &unread), 0);
        ::close(answers);
        EXPECT_EQ(status, 1);
        // Position 0 means that the refusal opens the error output, with no message from PLplot
        // before it.
        EXPECT_EQ(read_file(capture / "err").find(refusal), 0u) << read_file(capture / "err");
        EXPECT_EQ(read_file(capture / "out"), "") << "no menu of devices";
        EXPECT_EQ(unread, static_cast<int>(typed.size())) << "the tool read its standard input";
        EXPECT_TRUE(fs::is_empty(work.path())) << "the tool wrote into its working folder";
    }
}

} // namespace
