// Saving cut short, through the real files. strace kills the program that saves one battery
// (save_once) at each system call of its save in turn; after every kill the data folder
// holds no cut row and no result file that neither a row nor the pending save links to its
// patient, and the next start (the runner made again, in a new process) either finishes the
// save or finds that nothing of it was kept, says which in the log, and leaves no temporary
// or pending file. Rows cut in the middle, which a kill between system calls cannot make,
// are made by hand.

#include "tests/core/ProtocolFolder.h"
#include "tests/core/save_once.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/correspondance_csv.h"
#include "velorin_core/result_saving.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using test_helpers::read_file;
using test_helpers::run_process;
using test_helpers::TempDir;
using test_helpers::write_file;

namespace {

const fs::path data_velorin = "Data_Velorin";
const fs::path results = data_velorin / "resultats";
const fs::path correspondence = data_velorin / "correspondance.velorin_correspondance";
const std::string header = correspondance_csv::row(correspondance_csv::header);

// The texts of the log entries that tell what a start put right.
const std::string kept_nothing = "nothing of that save was kept";
const std::string row_written = "its correspondence row has now been written";
const std::string row_completed = "the row has now been completed";
const std::string was_complete = "the save was complete";
const std::string removed = "Removed ";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes the runner again on `data`, as a start does, and returns what it logged.
std::string restart(const fs::path& data) {
    const auto run = run_process({SAVE_ONCE_PROGRAM, "-", data.string(), "recover"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run.out + run.err;
}

// Every file under the data folder's Data_Velorin, by path relative to the data folder, with
// its bytes, or only their number for a result file (fresh keys make fresh bytes each
// time); test dates (which follow the clock) read "TESTDATE" in names and contents.
using Folder = std::map<std::string, std::string>;

std::string without_dates(const std::string& text) {
    static const std::regex testdate("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{4}");
    return std::regex_replace(text, testdate, "TESTDATE");
}

Folder folder_of(const fs::path& data) {
    Folder folder;
    if (!fs::exists(data / data_velorin))
        return folder;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data / data_velorin))
        if (entry.is_regular_file())
            folder[without_dates(fs::relative(entry.path(), data).string())] =
                entry.path().extension() == ".bin" ? std::to_string(entry.file_size()) + " bytes"
                                                   : without_dates(read_file(entry.path()));
    return folder;
}

bool hidden(const std::string& relative) { return fs::path(relative).filename().string().starts_with("."); }

std::vector<std::string> result_files(const Folder& folder) {
    std::vector<std::string> names;
    for (const auto& [relative, bytes] : folder)
        if (fs::path(relative).parent_path() == results && !hidden(relative))
            names.push_back(fs::path(relative).filename().string());
    return names;
}

std::optional<std::string> file_in(const Folder& folder, const fs::path& relative) {
    const auto found = folder.find(relative.string());
    return found == folder.end() ? std::nullopt : std::optional(found->second);
}

// One line of a trace written by strace -f -qq: "PID name(arguments) = result". The
// allocator's anonymous mappings are left out: they touch no file, so a kill there is a kill
// at the next call that does, and their number follows the sizes allocated.
struct Call {
    long pid = 0;
    std::string name;
    std::string line;
};

std::vector<Call> read_trace(const fs::path& file) {
    std::vector<Call> calls;
    std::istringstream lines(read_file(file));
    static const std::regex call("^([0-9]+) +([a-z_0-9]+)\\(.*");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, match, call) && match[2] != "mmap")
            calls.push_back({std::stol(match[1]), match[2], line});
    return calls;
}

// Where the kill run's calls depart from the whole save's, for a kill that came elsewhere.
std::string first_difference(const std::vector<Call>& whole, const std::vector<Call>& killed) {
    for (std::size_t i = 0; i < std::min(whole.size(), killed.size()); ++i)
        if (whole[i].name != killed[i].name)
            return "call " + std::to_string(i) + " was " + whole[i].line + " in the whole save and " + killed[i].line +
                   " in the killed one";
    return "the traces differ only in length";
}

// A system call of the save, found by its place in the whole trace of the program.
struct KillPoint {
    std::string name;
    int when = 0;             // the call is the when-th call of `name` in the program
    std::size_t position = 0; // its index among all traced calls
    std::string line;         // as the trace showed it
};

std::string describe(const KillPoint& point) {
    return point.name + " #" + std::to_string(point.when) + ": " + point.line.substr(0, 160);
}

// save_once with `arguments` under strace, each call of a file or descriptor traced into
// `trace`; it is killed at `kill` when given.
test_helpers::ProcessResult traced(const std::vector<std::string>& arguments, const fs::path& trace,
                                   const std::optional<KillPoint>& kill = std::nullopt) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // LeakSanitizer cannot work under a tracer; the restarts, untraced, check for leaks.
    std::vector<std::string> argv{"strace",
                                  "-f",
                                  "-qq",
                                  "-o",
                                  trace,
                                  "-E",
                                  std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                  "-e",
                                  "trace=%file,%desc"};
    if (kill) {
        argv.push_back("-e");
        argv.push_back("inject=" + kill->name + ":signal=KILL:when=" + std::to_string(kill->when));
    }
    argv.push_back(SAVE_ONCE_PROGRAM);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
}

// Every call strictly between the two markers of a whole traced run.
std::vector<KillPoint> kill_points(const std::vector<Call>& trace) {
    EXPECT_TRUE(std::all_of(trace.begin(), trace.end(), [&](const Call& c) { return c.pid == trace.front().pid; }))
        << "save_once started a thread: kill points are counted per thread";
    const auto marker = [&](const char* name) {
        return static_cast<std::size_t>(
            std::find_if(trace.begin(), trace.end(), [&](const Call& c) { return has(c.line, name); }) - trace.begin());
    };
    const std::size_t begins = marker(save_once::begins_marker);
    const std::size_t ends = marker(save_once::ends_marker);
    EXPECT_LT(ends, trace.size()) << "the trace holds no end marker";
    std::vector<KillPoint> points;
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < std::min(ends, trace.size()); ++i) {
        const int when = ++seen[trace[i].name];
        if (i > begins)
            points.push_back({trace[i].name, when, i, trace[i].line});
    }
    return points;
}

// Runs `one` for 0 to `count` - 1, on up to six threads at once: each kill is a few traced
// programs, and they are many.
void in_parallel(std::size_t count, const std::function<void(std::size_t)>& one) {
    std::atomic<std::size_t> next = 0;
    std::vector<std::jthread> workers;
    for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 1u, 6u); ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++)
                one(i);
        });
}

// What one kill left, and what the next start made of it.
struct Killed {
    KillPoint point;
    fs::path data; // gone once the kill has been looked at
    int exit_code = 0;
    std::vector<Call> trace;
    Folder before;
    Folder after;
    std::string log;
    Folder after_second_start;
    std::string second_log;
};

// Kills the run of save_once with `arguments` at `point` in the data folder `data`, then
// starts twice on the folder it left.
void kill_and_restart(Killed& k, const std::vector<std::string>& arguments) {
    k.exit_code = traced(arguments, k.data / "trace", k.point).exit_code;
    k.trace = read_trace(k.data / "trace");
    fs::remove(k.data / "trace");
    k.before = folder_of(k.data);
    k.log = restart(k.data);
    k.after = folder_of(k.data);
    k.second_log = restart(k.data);
    k.after_second_start = folder_of(k.data);
}

// The kill came at the call meant, after the same calls as in the whole run; a second start
// had nothing more to do.
void expect_killed_as_meant(const Killed& k, const std::vector<Call>& whole) {
    ASSERT_EQ(k.exit_code, 128 + SIGKILL);
    ASSERT_EQ(k.trace.size(), k.point.position + 1) << first_difference(whole, k.trace);
    EXPECT_EQ(k.trace.back().name, k.point.name);
    EXPECT_TRUE(k.trace.back().line.ends_with("= ?")) << k.trace.back().line;
    EXPECT_EQ(k.after_second_start, k.after);
    EXPECT_FALSE(has(k.second_log, "Saving ") || has(k.second_log, removed)) << k.second_log;
}

class KilledSave : public ::testing::Test {
protected:
    void SetUp() override {
        if (run_process({"strace", "-V"}).exit_code != 0)
            GTEST_SKIP() << "strace is not installed: saving is not killed at its system calls "
                            "(apt-get install strace)";
        fs::copy_file(test_helpers::service_public_key(), protocol.path() / "public.pem");
        // The whole save, traced once, gives its calls and the folder it leaves.
        const auto run = traced(save_arguments(whole.path()), whole / "trace");
        if (run.exit_code != 0 && has(run.err, "ptrace"))
            GTEST_SKIP() << "strace cannot trace here: " << run.err;
        ASSERT_EQ(run.exit_code, 0) << run.err;
        trace = read_trace(whole / "trace");
        points = kill_points(trace);
        saved = folder_of(whole.path());
        ASSERT_EQ(result_files(saved).size(), 1u);
        result = result_files(saved).front();
        row = file_in(saved, correspondence).value().substr(header.size());
        ASSERT_EQ(saved.size(), 2u) << "a whole save leaves its result file and its row, nothing else";
    }

    std::vector<std::string> save_arguments(const fs::path& data) const {
        return {protocol.path().string(), data.string()};
    }

    ProtocolFolder protocol;
    const TempDir whole;
    std::vector<Call> trace;
    std::vector<KillPoint> points;
    Folder saved;
    std::string result; // the result file's name, its test date as TESTDATE
    std::string row;    // its correspondence row, likewise
};

TEST_F(KilledSave, EveryKillLeavesAFolderThatTheNextStartMakesWholeAndSaysHow) {
    std::cout << points.size() << " kill points between the save's first and last call\n";
    std::vector<Killed> kills(points.size());
    in_parallel(points.size(), [&](std::size_t i) {
        const TempDir data;
        kills[i].point = points[i];
        kills[i].data = data.path();
        kill_and_restart(kills[i], save_arguments(data.path()));
    });

    const Folder nothing_saved = {{correspondence.string(), header}};
    std::map<std::string, int> outcomes;
    for (const Killed& k : kills) {
        SCOPED_TRACE(describe(k.point));
        expect_killed_as_meant(k, trace);

        // Before the next start: the correspondence file has whole rows, and a result file
        // without its row is named by the pending save.
        const std::optional<std::string> rows = file_in(k.before, correspondence);
        EXPECT_TRUE(!rows || rows == header || rows == header + row) << rows.value_or("");
        const std::optional<std::string> pending = file_in(k.before, result_saving::pending_path(correspondence));
        for (const std::string& name : result_files(k.before))
            EXPECT_TRUE(rows == header + row || (pending && has(*pending, name)))
                << name << " is linked to its patient by no row";

        // After it: the save is whole or not there at all, with no temporary or pending file.
        const bool kept = k.after == saved;
        EXPECT_TRUE(kept || k.after.empty() || k.after == nothing_saved) << k.log;
        const std::string log = without_dates(k.log);
        std::string outcome;
        for (const auto& [relative, bytes] : k.before)
            if (hidden(relative) && relative != result_saving::pending_path(correspondence)) {
                EXPECT_TRUE(has(log, removed + (k.data / relative).string()))
                    << relative << " is not logged as removed:\n"
                    << k.log;
                outcome = "temporary file removed; ";
            }
        if (pending) {
            EXPECT_TRUE(has(log, "Saving " + result)) << k.log;
            if (!kept) {
                EXPECT_TRUE(has(log, kept_nothing)) << k.log;
                outcome += "pending save dropped, nothing kept";
            } else if (has(log, row_written)) {
                outcome += "result file found without its row: row written";
            } else {
                EXPECT_TRUE(has(log, was_complete)) << k.log;
                outcome += "row found written: save complete";
            }
        } else {
            EXPECT_FALSE(has(log, "Saving ")) << k.log;
            if (outcome.empty())
                EXPECT_FALSE(has(log, removed)) << k.log;
            outcome += kept ? "save complete" : "nothing of the save there";
        }
        ++outcomes[outcome];
        std::cout << describe(k.point) << "\n    -> " << outcome << "\n";
    }
    for (const auto& [outcome, count] : outcomes)
        std::cout << count << " x " << outcome << "\n";
    // Every way a save can be cut short was met: before its pending save was in place, with
    // the pending save alone, with the result file but not its row, and with both.
    for (const std::string& expected :
         {"nothing of the save there", "temporary file removed; nothing of the save there",
          "pending save dropped, nothing kept", "temporary file removed; pending save dropped, nothing kept",
          "result file found without its row: row written", "row found written: save complete"})
        EXPECT_GT(outcomes[expected], 0) << expected;
}

// A start killed while it writes the row of a save cut short leaves the same work, or less,
// to the start after it, which completes the save.
TEST_F(KilledSave, AStartKilledWhileItMendsLeavesTheRestToTheNextStart) {
    // The save killed as it was about to write its row: the result file and the pending save.
    const auto row_write =
        std::find_if(points.rbegin(), points.rend(), [](const KillPoint& p) { return p.name == "write"; });
    ASSERT_NE(row_write, points.rend());
    const TempDir cut;
    ASSERT_EQ(traced(save_arguments(cut.path()), cut / "trace", *row_write).exit_code, 128 + SIGKILL);
    fs::remove(cut / "trace");
    const Folder left = folder_of(cut.path());
    ASSERT_EQ(result_files(left), std::vector{result});
    ASSERT_EQ(file_in(left, correspondence), header);
    ASSERT_TRUE(file_in(left, result_saving::pending_path(correspondence)));

    const auto copy_of_cut = [&](const fs::path& data) {
        fs::copy(cut / data_velorin, data / data_velorin, fs::copy_options::recursive);
    };
    const TempDir probe;
    copy_of_cut(probe.path());
    ASSERT_EQ(traced({"-", probe.path().string(), "recover"}, probe / "trace").exit_code, 0);
    const std::vector<Call> start = read_trace(probe / "trace");
    const std::vector<KillPoint> start_points = kill_points(start);
    std::cout << start_points.size() << " kill points while a start mends the save\n";

    std::vector<Killed> kills(start_points.size());
    in_parallel(start_points.size(), [&](std::size_t i) {
        const TempDir data;
        copy_of_cut(data.path());
        kills[i].point = start_points[i];
        kills[i].data = data.path();
        kill_and_restart(kills[i], {"-", data.path().string(), "recover"});
    });
    std::map<std::string, int> outcomes;
    for (const Killed& k : kills) {
        SCOPED_TRACE(describe(k.point));
        expect_killed_as_meant(k, start);
        EXPECT_EQ(k.after, saved) << k.log;
        const std::string log = without_dates(k.log);
        EXPECT_TRUE(has(log, "Saving " + result)) << k.log;
        const std::string outcome = has(log, row_written)    ? "row written by the next start"
                                    : has(log, was_complete) ? "row found written by the next start"
                                                             : "unexpected";
        EXPECT_NE(outcome, "unexpected") << k.log;
        ++outcomes[outcome];
        std::cout << describe(k.point) << "\n    -> " << outcome << "\n";
    }
    EXPECT_GT(outcomes["row written by the next start"], 0);
    EXPECT_GT(outcomes["row found written by the next start"], 0);
}

// A row cut in the middle of its write (which a kill between calls cannot do, but a crash of
// the machine can) is completed when it is the pending save's and removed otherwise; a row
// is cut wherever its CR LF has not come outside quotes.
TEST(SaveMended, ARowCutShortIsCompletedWhenItIsThePendingSavesAndRemovedOtherwise) {
    const std::string earlier =
        correspondance_csv::row({"0A1B2C", "Durand", "Luc", "05/1970", "2026-12-01-1000", "presentiel", "expert-v1"});
    const std::string row = correspondance_csv::row(
        {"ECCFAA", "Dupré;Martin", "Zoé", "03/1960", "2027-01-02-0504", "presentiel", "expert-v1"});
    const std::string result = "2027-01-02-0504_dr_house__clinique_fr_ECCFAA_versionVL-1.0.bin";
    const std::string pending_save = std::to_string(result.size()) + "\n" + result + row;
    const auto cut_removed = [](std::size_t bytes) {
        return "Removed a row cut short, " + std::to_string(bytes) + " bytes long";
    };
    struct Case {
        const char* what;
        std::string rows; // after the header
        std::optional<std::string> pending;
        bool result_there;
        std::string rows_after;
        std::vector<std::string> logged; // in the log, in this order
    };
    const Case cases[] = {
        {"the row never begun", earlier, pending_save, true, earlier + row, {row_written}},
        {"cut after its first byte", earlier + row.substr(0, 1), pending_save, true, earlier + row, {row_completed}},
        {"cut inside its quoted surname",
         earlier + row.substr(0, row.find("Martin")),
         pending_save,
         true,
         earlier + row,
         {row_completed}},
        {"cut between its CR and LF",
         earlier + row.substr(0, row.size() - 1),
         pending_save,
         true,
         earlier + row,
         {row_completed}},
        {"the row whole", earlier + row, pending_save, true, earlier + row, {was_complete}},
        {"the result file never written",
         earlier + row.substr(0, 5),
         pending_save,
         false,
         earlier,
         {kept_nothing, cut_removed(5)}},
        {"no pending save, a row cut after a line break inside its quotes",
         earlier + "1F2E3D;|two\r\n",
         std::nullopt,
         false,
         earlier,
         {cut_removed(13)}},
        {"another row cut before the pending save's",
         earlier + "1F2E3D;|two",
         pending_save,
         true,
         earlier + row,
         {cut_removed(11), row_written}},
        {"a pending-save file that holds none",
         earlier,
         std::string("62\nnot a result"),
         true,
         earlier,
         {"holds no pending save"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir data;
        fs::create_directories(data / results);
        write_file(data / correspondence, header + c.rows);
        if (c.result_there)
            write_file(data / results / result, "sealed");
        if (c.pending)
            write_file(data / result_saving::pending_path(correspondence), *c.pending);
        const std::string log = restart(data.path());
        EXPECT_EQ(read_file(data / correspondence), header + c.rows_after);
        EXPECT_FALSE(fs::exists(data / result_saving::pending_path(correspondence)));
        EXPECT_EQ(fs::exists(data / results / result), c.result_there) << "a result file is never removed";
        std::size_t at = 0;
        for (const std::string& entry : c.logged) {
            at = log.find(entry, at);
            EXPECT_NE(at, std::string::npos) << entry << " is not logged in its place:\n" << log;
        }
        EXPECT_EQ(restart(data.path()), "") << "a second start has nothing to mend";
    }
}

// Only the temporary files of the result files, the correspondence file and the pending save
// are cleared away at a start; other files that look alike are left alone.
TEST(SaveMended, AStartRemovesTheTemporaryFilesOfInterruptedWritesAndNothingElse) {
    const TempDir data;
    fs::create_directories(data / results);
    const std::vector<fs::path> leftovers{results /
                                              ".2027-01-02-0504_dr_house__clinique_fr_ECCFAA_versionVL-1.0.bin.AbC123",
                                          data_velorin / ".correspondance.velorin_correspondance.Q1w2E3",
                                          data_velorin / "..correspondance.velorin_correspondance.pending.Zz9Yy8"};
    const std::vector<fs::path> kept{results / ".notes.AbC123", results / "x.bin.AbC123", results / ".x.bin.AbC12",
                                     results / ".x.bin.AbC12-", data_velorin / ".config.json.Q1w2E3"};
    for (const fs::path& file : leftovers)
        write_file(data / file, "cut short");
    for (const fs::path& file : kept)
        write_file(data / file, "someone's");
    const std::string log = restart(data.path());
    for (const fs::path& file : leftovers) {
        EXPECT_FALSE(fs::exists(data / file)) << file;
        EXPECT_TRUE(has(log, removed + (data / file).string())) << file << "\n" << log;
    }
    for (const fs::path& file : kept)
        EXPECT_EQ(read_file(data / file), "someone's") << file;
    EXPECT_FALSE(fs::exists(data / correspondence)) << "with nothing to mend, no correspondence file is made";
}

} // namespace
