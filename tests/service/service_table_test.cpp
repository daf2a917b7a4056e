// The service tool's trial table and its usage, on result files written by the test runner
// with a scripted patient and on hand-made records, read back with Python's csv module.

#include "tests/service/ServiceTool.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace service_test;
using nlohmann::ordered_json;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::write_file;

namespace {

// Runs the service tool as a child process and judges it by its exit status, its output streams
// and the files it leaves. A record is made by hand or by the test runner, encrypted into a result
// file, turned into a CSV table by the trials command and handed to Python, whose parsed rows come
// back as JSON or as counts. Reading through another program keeps a mistake in the tool's quoting
// or dates from being confirmed by the same code. Later tests break single inputs and check the
// messages; the last tests the command line alone and needs no record.
TEST_F(ServiceTool, TrialTableOverTwoResultFilesSkipsADamagedOneAndReadsBackWithPythonsCsv) {
    ordered_json first = hand_made("dr.a@x.fr", "AAAA");
    // A refresh rate of 0 and a vsync of false are real values: the table must show them as "0"
    // and "false", not as the empty cells of a record without a display.
    first["display"] = ordered_json::parse(R"({"width":1920,"height":1080,"refresh_hz":0,"renderer":"opengl",)"
                                           R"("vsync":false,"present_interval_ms":{"mean":15.87,"sd":3.7}})");
    // Quotes, a comma and accented letters in one name force the CSV writer to quote the cell,
    // double the inner quotes and keep the UTF-8 bytes.
    ordered_json second = hand_made("Dr \"Zoé\", Müller", "BBBB");
    // An empty phase adds no row: the rows expected for this record go from the practice straight
    // to test B.
    second["apprentissageB"] = ordered_json::array();
    // In the first trial the picture is Blanc and the trial's color Gris, so it is no target, yet
    // a response came after 288 ms: a commission. In the second the colours match, but a null code
    // and a trep of -1 mean no result, so the code and the response time become empty cells.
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
    // One flipped bit leaves the length as it was, so the damage cannot show in the file's size.
    bytes[bytes.size() - 1] ^= 0x20;
    write_file(dir / "damaged.bin", bytes);

    const fs::path csv = dir / "trials.csv";
    // The damaged file stands between the two good ones, so rows from the second record show that
    // the tool went on after the failure.
    const auto run = run_process({tool, "trials", private_key(), one, dir / "damaged.bin", two, "-o", csv});
    // Status 1 reports the skipped file even though the table was written from the other two.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find((dir / "damaged.bin").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 of 3 result files skipped"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("one.bin"), std::string::npos) << run.err;

    const std::string table = read_file(csv);
    // starts_with pins the column order and the CRLF line end, and also that no byte order mark
    // comes before the header.
    EXPECT_TRUE(table.starts_with(
        "patient_code,test_date,clinician,age_years,sex,laterality,education,education_label,retest,mode,mode_label,"
        "language1,language2,protocol_version,velorin_version,test,phase,attempt,position,picture,kind,type,"
        "type_label,colour,colour_label,target,foreperiod_ms,foreperiod_class,code,response_time_ms,outcome,"
        "correct,display_width,display_height,display_refresh_hz,display_renderer,display_vsync,"
        "present_interval_mean_ms,present_interval_sd_ms\r\n"));
    // newline='' hands the line ends to the csv module untouched, and ensure_ascii=False sends
    // accented letters back as they are instead of as escapes.
    const auto read = run_process({test_helpers::system_python, "-c",
                                   "import csv,json,sys\n"
                                   "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                   "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))",
                                   csv});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // Not const, since the loop below checks the last seven cells of each row and then cuts them
    // off, which leaves the session and trial cells for the comparison with expected.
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
    // Five rows: the header, one trial of the first record and three of the second. The check is
    // fatal because the loop uses i to index both arrays.
    ASSERT_EQ(rows.size(), screens.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // 15 session cells, 17 trial cells and 7 screen cells make 39. The count must hold before
        // end() - 7 is taken.
        ASSERT_EQ(rows[i].size(), 39u) << i;
        EXPECT_EQ(ordered_json(rows[i].end() - 7, rows[i].end()), screens[i]) << i;
        rows[i].erase(rows[i].end() - 7, rows[i].end());
    }
    // A hand-made record has no form values: their cells are empty.
    const auto row = [](const std::string& code, const std::string& clinician, std::vector<std::string> trial) {
        // The 12 empty strings fill the session columns from age_years to velorin_version; with
        // the code, the date and the clinician they make 15 cells.
        std::vector<std::string> cells = {
            code, "2024-05-03T14:25", clinician, "", "", "", "", "", "", "", "", "", "", "", ""};
        cells.insert(cells.end(), trial.begin(), trial.end());
        return cells;
    };
    // Both records keep the practice trial of hand_made, so their practice rows are alike. No
    // --lang was given and the labels come out in French. The 4500 ms foreperiod gets no class
    // here, unlike those of the test trials.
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
    // Test rows leave the attempt empty and count the position from 1. The foreperiod is the
    // trial's twait1: 5250 is classed long and 1500 short.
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
    // begin() + 1 passes over the header, already compared as raw text.
    EXPECT_EQ(ordered_json(rows.begin() + 1, rows.end()), expected);
    // Python has undone the quoting by now, so the bytes in the file are checked as well.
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
        const char* age; // days from the first of the birth month ÷ 365.25, rounded down
    };
    // AGE1 traced: 1 May 2000 to 3 May 2024 is 8768 days, and 8768 ÷ 365.25 = 24.005, cut to 24.0.
    // AGE2 starts a month later: 8737 days give 23.92, cut to 23.9. A birth month that cannot give
    // an age leaves the cell empty instead of failing the file.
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
    // The language option comes before the key, and with no -o the table goes to standard output,
    // from which the test saves it below.
    std::vector<std::string> args = {tool, "trials", "--lang", "en", private_key()};
    for (const Case& c : ages) {
        // The code serves as patient code and as file name, so it must differ from case to case:
        // Python groups the rows by it.
        ordered_json record = hand_made("dr.a@x.fr", c.code);
        record["date_naissance"] = c.born;
        record["testdate"] = c.tested;
        record["version"] = "expert-v1";
        record["velorin_version"] = "1.0.0";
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
        // langue2 is null and must give an empty cell, not a text such as "null". No birth month
        // is set here, so the age stays empty too.
        record.update({{"etudes", "bac+3"}, {"mode", "distanciel"}, {"langue1", "fr"}, {"langue2", nullptr}});
        args.push_back(encrypted(std::string(code) + ".bin", record));
    }
    const auto run = run_process(args);
    // Status 0 although AGE8 and AGE9 have no usable birth month: a missing age is no reason to
    // skip a file.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const fs::path csv = dir / "session.csv";
    write_file(csv, run.out);

    // Python reads the table, checks that every row of a file repeats the same session,
    // parses each date as ISO 8601 and computes each age itself from the birth month.
    ordered_json born = ordered_json::object();
    // The two form records stay out of this map, so the script computes no age for them.
    for (const Case& c : ages)
        born[c.code] = c.born;
    // The script applies the age rule on its own: 366 days give floor(3660 ÷ 365.25) = 10, then 10
    // ÷ 10 = 1.0. Month 13 raises ValueError, which becomes -1 days, and a birth month after the
    // test also gives negative days; both yield the empty text. The date is turned back into the
    // record's own form so that the two can be compared as text.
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
    // Eleven files must give eleven sessions: a lost file, or two patients merged under one code,
    // changes the count.
    ASSERT_EQ(sessions.size(), std::size(ages) + std::size(forms));
    for (const Case& c : ages) {
        SCOPED_TRACE(c.code);
        const ordered_json& session = sessions.at(c.code);
        EXPECT_EQ(session["age_years"], c.age);
        // The table's age and Python's are held to the same constant, so a wrong entry in the list
        // of cases would fail here too.
        EXPECT_EQ(session["python_age"], c.age);
        EXPECT_EQ(session["python_date"], c.tested) << "the ISO 8601 date names the same minute";
        EXPECT_EQ(session["protocol_version"], "expert-v1");
        EXPECT_EQ(session["velorin_version"], "1.0.0");
        // --lang en gives "animal" and "white" where the first test, without it, reads "être
        // vivant" and "blanc".
        EXPECT_EQ(session["type_label"], "animal");
        EXPECT_EQ(session["colour_label"], "white");
    }
    // fromisoformat accepts other spellings of the same minute, a space in place of the T for one,
    // so the exact text is fixed here.
    EXPECT_EQ(sessions["AGE1"]["test_date"], "2024-05-03T14:25");
    for (const auto& [code, labels] : forms) {
        SCOPED_TRACE(code);
        const ordered_json& session = sessions.at(code);
        // One list serves both forms, which shows that the language they were filled in makes no
        // difference. education and mode keep the stored code, while their label columns are
        // translated.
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

// Feeds the table a result file produced by the runner itself instead of a hand-made record, and
// compares the number of rows for each test and phase.
TEST_F(ServiceTool, TrialTableOfARunnersBatteryHasOneRowPerTrial) {
    VariedPatient patient{runner, {}, {}, {}};
    // The callback holds patient by reference, so whatever it remembers carries over from picture
    // to picture, and it must live until battery returns.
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
    // Adds up to 69 rows: one practice trial and 68 trials in the tests A, B and C. The script
    // sorts its counts, which fixes the order of this line.
    EXPECT_EQ(read.out, "A/learning=4 A/test=16 B/learning=8 B/test=16 C/learning=4 C/test=20 pretest/practice=1\n");
}

// Starts from one good file and breaks a single thing per case, so that a message can be tied to
// its cause. report runs on every case, trials on those where the result file itself is at fault.
TEST_F(ServiceTool, UnreadableInputFailsWithAClearMessageAndWritesNothing) {
    ordered_json record = hand_made("dr.a@x.fr", "AAAA");
    const fs::path good = encrypted("good.bin", record);
    // good.bin is already encrypted, so the key is missing from the next file and not from that
    // one.
    record["prealable"][0].erase("trep");
    const fs::path missing_field = encrypted("missing.bin", record);
    // Encrypted like a real result, so the tool gets as far as the contents and must refuse them
    // for not being a record.
    const fs::path not_a_record = encrypted("array.bin", ordered_json::array({1, 2}));
    const std::string bytes = read_file(good);
    // The expected message repeats this size, 200 bytes.
    write_file(dir / "truncated.bin", bytes.substr(0, 200));
    std::string altered = bytes;
    // The index needs a good file of more than 270 bytes. The flipped bit leaves the length right,
    // so the failure has to come from authentication and not from the truncation check.
    altered[270] ^= 0x01;
    write_file(dir / "altered.bin", altered);
    write_file(dir / "key.txt", "not a key");

    struct Case {
        const char* what;
        fs::path key;
        fs::path result;
        std::vector<std::string> options;
        std::string message;
    };
    // The erased trep belongs to element 0 of prealable and is reported as trial 1: the messages
    // count from one. private_key("other") stands for a key other than the one good.bin was made
    // for.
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
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        // A failed report must not leave an empty or partial PDF behind.
        EXPECT_FALSE(fs::exists(pdf)) << c.what;
        // Five cases with a faulty result file go on to trials; the two with another key file and
        // the one with a language option stop here.
        if (!c.options.empty() || c.key != private_key())
            continue;
        const auto table = run_process({tool, "trials", c.key, c.result, "-o", dir / "out.csv"});
        EXPECT_EQ(table.exit_code, 1) << c.what;
        EXPECT_NE(table.err.find(c.message), std::string::npos) << c.what << ": " << table.err;
        // Unlike report, trials leaves its output file: the one result was skipped and the header
        // remains. A single line feed also shows that the previous case's table was replaced, not
        // appended to.
        const std::string written = read_file(dir / "out.csv");
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << c.what << ": only the header";
    }
}

// A request for help, for the tool or any command, is answered on standard output with
// status 0, whatever else the line holds; a mistake on standard error with status 2. Neither
// writes a file.
TEST(ServiceToolUsage, HelpGoesToStandardOutputAndMistakesToStandardError) {
    const test_helpers::TempDir folder;
    const std::string pdf = (folder / "x.pdf").string();
    const std::vector<std::string> commands = {"keygen", "decrypt", "report", "trials"};
    // A request for help wins over a fault on the same line: "report --bogus --help" ends with
    // status 0. It needs a known command, though: "bogus --help" ends with status 2.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* usage_of; // the command whose usage alone is shown; "" for every command's
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"keygen", "--help"}, 0, "keygen"},
        {{"decrypt", "k", "-h"}, 0, "decrypt"},
        {{"report", "--help"}, 0, "report"},
        {{"report", "k", "r", "-o", pdf, "-h"}, 0, "report"},
        {{"report", "--bogus", "--help"}, 0, "report"},
        {{"trials", "--lang", "en", "--help"}, 0, "trials"},
        {{}, 2, ""},
        {{"bogus", "--help"}, 2, ""},
        {{"report", "k"}, 2, ""},
        {{"report", "k", "r", "-o"}, 2, ""},
        {{"report", "k", "-o", pdf}, 2, ""},
        {{"report", "--lang"}, 2, ""},
        {{"trials", "k", "-o", "x.csv"}, 2, ""},
        {{"trials", "--scale", "2", "k", "r"}, 2, ""},
        {{"report", "--lang", ""}, 2, ""},
    };
    for (const auto& [args, status, usage_of] : cases) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string line;
        for (const std::string& arg : args)
            line += " " + arg;
        SCOPED_TRACE(line);
        const auto run = run_process(argv);
        EXPECT_EQ(run.exit_code, status);
        // The status decides which stream holds the usage; the other one must stay empty.
        const std::string& usage = status == 0 ? run.out : run.err;
        EXPECT_EQ(status == 0 ? run.err : run.out, "");
        EXPECT_NE(usage.find("usage: velorin-service "), std::string::npos) << usage;
        for (const std::string& command : commands) {
            const bool shown = usage.find("velorin-service " + command + " ") != std::string::npos;
            // Comparing with std::string() compares characters, not pointers. For usage_of
            // "report" the usage must show report and none of the other three commands; for "" all
            // four must appear.
            EXPECT_EQ(shown, usage_of == std::string() || usage_of == command) << command << " in " << usage;
        }
        // Two of the lines name this path after -o, one asking for help and one lacking the result
        // file.
        EXPECT_FALSE(fs::exists(pdf));
    }
}

} // namespace
