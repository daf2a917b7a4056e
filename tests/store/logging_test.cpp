// The main log: start-up rollover, backups, size rollover and the entry layout.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "tests/store/store_fixture.h"
#include "tests/support/test_helpers.h"
#include "velorin_gui/handler_guard.h"
#include "velorin_store/config.h"
#include "velorin_store/logging.h"

namespace fs = std::filesystem;
using test_helpers::read_file;

namespace {

// Closes the log before the base fixture's own teardown, even when an ASSERT has left the test
// early. Tests that read the finished file have already closed it by then, so shutdown_logging
// must accept a second call.
class MainLog : public StoreTest {
protected:
    void TearDown() override {
        VLGuiConfig::shutdown_logging();
        StoreTest::TearDown();
    }
    // With no suffix this is the file being written. ".1" is the newest backup and ".3" the oldest
    // one kept.
    fs::path log(const std::string& suffix = "") const { return data_dir() / ("velorin.log" + suffix); }
};

// Renders a time the way the log layout does, in local time with a comma before the milliseconds.
// Fields have a fixed width and run from year to millisecond, so comparing two such texts as
// strings compares their times.
std::string local_time_text(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    // The milliseconds are padded by hand to three digits: 7 gives ",007", 45 gives ",045" and 450
    // gives ",450". Without the zeros the string comparisons would go wrong.
    return text + std::string(",") + (millis < 100 ? (millis < 10 ? "00" : "0") : "") + std::to_string(millis);
}

TEST_F(MainLog, FirstStartTurnsTheNewEmptyFileIntoTheFirstBackup) {
    VLGuiConfig::start_logging();
    EXPECT_TRUE(fs::is_directory(data_dir()));
    ASSERT_TRUE(fs::exists(log(".1")));
    // The start creates the log and rolls it over at once, so a first run already leaves a backup
    // of zero bytes.
    EXPECT_EQ(fs::file_size(log(".1")), 0u);
    EXPECT_FALSE(fs::exists(log(".2")));
    SPDLOG_INFO("first run");
    VLGuiConfig::shutdown_logging();
    EXPECT_NE(read_file(log()).find(" first run {"), std::string::npos);
}

// Each start shifts the files by one. After the fifth, run 5 is in the current file and runs 4, 3
// and 2 are in .1, .2 and .3. The empty backup of the first start and run 1 have been pushed off
// the end.
TEST_F(MainLog, EachStartBeginsAFreshFileAndKeepsThreeBackups) {
    for (int run = 1; run <= 5; ++run) {
        VLGuiConfig::start_logging();
        SPDLOG_INFO("run {}", run);
        VLGuiConfig::shutdown_logging();
    }
    // The leading space and the " {" that opens the origin enclose the number, so run 1 could not
    // be mistaken for run 11.
    const auto holds_run = [&](const std::string& suffix, int run) {
        return read_file(log(suffix)).find(" run " + std::to_string(run) + " {") != std::string::npos;
    };
    EXPECT_TRUE(holds_run("", 5));
    EXPECT_TRUE(holds_run(".1", 4));
    EXPECT_TRUE(holds_run(".2", 3));
    EXPECT_TRUE(holds_run(".3", 2));
    // The current file and three backups make four, so this also catches a stray .4 or any other
    // file in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data_dir()))
        ++files;
    EXPECT_EQ(files, 4u);
}

TEST_F(MainLog, EntriesHaveTheExactLayoutInTheFileAndOnStandardError) {
    VLGuiConfig::start_logging();
    const auto before = std::chrono::system_clock::now();
    testing::internal::CaptureStderr();
    // Holds the line of the SPDLOG_DEBUG call just below. The loop adds one per entry, so the five
    // calls must stay on consecutive lines, directly after this one.
    const int first_line = __LINE__ + 1;
    SPDLOG_DEBUG("débogage");
    SPDLOG_INFO("info");
    SPDLOG_WARN("attention");
    SPDLOG_ERROR("erreur");
    SPDLOG_CRITICAL("grave");
    const std::string console = testing::internal::GetCapturedStderr();
    const auto after = std::chrono::system_clock::now();
    VLGuiConfig::shutdown_logging();

    const std::string file = read_file(log());
    EXPECT_EQ(console, file);
    // Three groups: the level, the timestamp, and the rest of the line, which is the message
    // followed by its origin in braces.
    const std::regex entry(R"(([A-Z]+): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) (.*))");
    const std::pair<const char*, const char*> expected[] = {
        {"DEBUG", "débogage"}, {"INFO", "info"}, {"WARNING", "attention"}, {"ERROR", "erreur"}, {"CRITICAL", "grave"}};
    std::istringstream lines(file);
    std::string text;
    int line = first_line;
    for (const auto& [level, message] : expected) {
        const std::string origin = " {" + std::string(__FILE__) + ":" + std::to_string(line++) + "}";
        ASSERT_TRUE(std::getline(lines, text));
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, entry)) << text;
        EXPECT_EQ(parts[1], level);
        // The bounds are inclusive because all three times are cut to milliseconds, and an entry
        // can share its millisecond with either end.
        EXPECT_GE(parts[2].str(), local_time_text(before)) << text;
        EXPECT_LE(parts[2].str(), local_time_text(after)) << text;
        EXPECT_EQ(parts[3], message + origin);
    }
    // No sixth line may follow, and the last entry must still end with a line break.
    EXPECT_FALSE(std::getline(lines, text));
    EXPECT_EQ(file.back(), '\n');
}

// Entries of a chosen total length, all from one line, so the size arithmetic is exact.
void log_entry_of_length(std::size_t bytes, std::size_t overhead) {
    // `bytes` is the length of the whole entry, line break included, once the overhead is known.
    // With an overhead of 0 it is the length of the message alone. It must not be less than the
    // overhead, or the unsigned subtraction wraps.
    SPDLOG_INFO("{}", std::string(bytes - overhead, 'x'));
}

// Tries both sides of the limit: a file of 999999 bytes stays whole, while an entry that would
// bring it to 1000000 goes into a new file.
TEST_F(MainLog, AnEntryThatWouldReachOneMillionBytesStartsANewFile) {
    for (const std::size_t total : {std::size_t{999999}, std::size_t{1000000}}) {
        VLGuiConfig::start_logging();
        testing::internal::CaptureStderr();
        log_entry_of_length(1000, 0); // measures the layout's overhead
        // The size is read while the log is still open, so the test relies on an entry reaching
        // the file as soon as it is logged.
        const std::size_t probe_size = fs::file_size(log());
        const std::size_t overhead = probe_size - 1000;
        // Brings the file to exactly `total`. If the overhead were 80, the probe would take 1080
        // bytes and, for 999999, this entry would take 998919, of which 998839 are the message.
        log_entry_of_length(total - probe_size, overhead);
        testing::internal::GetCapturedStderr();

        if (total < 1000000) {
            EXPECT_EQ(fs::file_size(log()), 999999u);
            EXPECT_EQ(fs::file_size(log(".1")), 0u) << "rolled over below the limit";
        } else {
            // The large entry stands alone in the new file and the probe has moved to .1, so the
            // rollover happens before the write and splits no entry.
            EXPECT_EQ(fs::file_size(log()), total - probe_size);
            EXPECT_EQ(fs::file_size(log(".1")), probe_size);
        }
        VLGuiConfig::shutdown_logging();
    }
}

TEST_F(MainLog, FailuresAreLoggedWithTheirDescriptionAndCallChain) {
    VLGuiConfig::start_logging();
    testing::internal::CaptureStderr();
    int line = 0;
    try {
        try {
            throw std::out_of_range("index 7 past the end");
        } catch (...) {
            // Keeps the out_of_range inside the new runtime_error, which is where the "Caused by"
            // line gets its text.
            std::throw_with_nested(std::runtime_error("cannot save the result"));
        }
    } catch (const std::exception& e) {
        // The entry must name the line of the log_failure call, so the two statements have to stay
        // adjacent.
        line = __LINE__ + 1;
        logging::log_failure(e);
    }
    testing::internal::GetCapturedStderr();
    VLGuiConfig::shutdown_logging();

    const std::string file = read_file(log());
    std::istringstream lines(file);
    std::string first, description, cause, chain_title, frame;
    std::getline(lines, first);
    std::getline(lines, description);
    std::getline(lines, cause);
    std::getline(lines, chain_title);
    std::getline(lines, frame);
    std::string line_of_file;
    std::string caught_title;
    // Skips the remaining frames of the first chain, which begin with "  #". The first other line
    // is taken as the title of the second chain.
    while (std::getline(lines, line_of_file) && caught_title.empty())
        if (!line_of_file.starts_with("  #"))
            caught_title = line_of_file;
    EXPECT_TRUE(first.starts_with("ERROR: ")) << first;
    EXPECT_TRUE(first.ends_with(" Error occured {" + std::string(__FILE__) + ":" + std::to_string(line) + "}"))
        << first;
    EXPECT_NE(description.find("cannot save the result"), std::string::npos) << description;
    EXPECT_EQ(cause, "Caused by: std::out_of_range: index 7 past the end");
    EXPECT_EQ(chain_title, "Call chain where it was raised (most recent call first):");
    EXPECT_TRUE(frame.starts_with("  #0 ")) << frame;
    EXPECT_EQ(caught_title, "Call chain where it was caught (most recent call first):");
    // The test runner's frame lies below the test body in the chain, so finding it shows that
    // frames are resolved to function names.
    EXPECT_NE(file.find("testing::Test::Run()"), std::string::npos) << "frames name their functions";
    EXPECT_EQ(file.find("logging::log_failure"), std::string::npos) << "the chain starts at the caller";
}

} // namespace

// Named in the logged chain: external, exported and never inlined, as a function of the
// program in a release build may not be, but the sanitizer build's are.
[[gnu::noinline]] void saving_that_fails() { throw std::runtime_error("the disk is full"); }

namespace {

// The failure is caught far from where it was raised, as in a handler's guard: on the same
// thread, or raised on a worker and handed to the interface's thread, as a send's failure is.
TEST_F(MainLog, AFailureCaughtByAGuardNamesTheFunctionThatRaisedIt) {
    const struct {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"same thread", [] { saving_that_fails(); }},
        {"raised on a worker",
         [] {
             // An exception leaving a thread's function would end the program, so the worker
             // stores it. The join comes before the read of `failure`, and the rethrow then
             // happens on the test's thread.
             std::exception_ptr failure;
             std::thread worker([&failure] {
                 try {
                     saving_that_fails();
                 } catch (...) {
                     failure = std::current_exception();
                 }
             });
             worker.join();
             std::rethrow_exception(failure);
         }},
    };
    for (const auto& [name, fail] : cases) {
        SCOPED_TRACE(name);
        VLGuiConfig::start_logging();
        testing::internal::CaptureStderr();
        gui::guarded("enregistrer_resultats", fail);
        testing::internal::GetCapturedStderr();
        VLGuiConfig::shutdown_logging();

        const std::string file = read_file(log());
        // The search text starts with a line break, so the title must open a line, and it ends
        // with "  #0 ", so a frame must follow directly.
        const std::size_t raised = file.find("\nCall chain where it was raised (most recent call first):\n  #0 ");
        const std::size_t caught = file.find("\nCall chain where it was caught (most recent call first):\n  #0 ");
        ASSERT_NE(raised, std::string::npos) << file;
        ASSERT_NE(caught, std::string::npos) << file;
        EXPECT_LT(raised, caught);
        // Cuts out the title and frame 0. The title's own line break is 57 characters after
        // `raised`, so a search from 60 finds the end of the frame's line. A longer title would
        // need a larger offset.
        const std::string first_raised_frame = file.substr(raised, file.find('\n', raised + 60) - raised);
        EXPECT_NE(first_raised_frame.find("saving_that_fails()"), std::string::npos) << file;
        // The raising function may appear in the first chain only, since its frame no longer
        // exists where the guard catches.
        EXPECT_EQ(file.find("saving_that_fails", caught), std::string::npos) << "unwound before it was caught";
        EXPECT_NE(file.find("Handler enregistrer_resultats failed {"), std::string::npos) << file;
    }
}

TEST_F(MainLog, ALogFileThatCannotBeOpenedFailsWithTheSystemsReason) {
    // Also creates the data folder above it, so the only obstacle left is the folder bearing the
    // log's name.
    fs::create_directories(log()); // a folder where the file should be
    try {
        VLGuiConfig::start_logging();
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& e) {
        // The error must carry the system's code and the log's path, so that a message built from
        // it can tell what failed and where.
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
        EXPECT_EQ(e.path1(), log());
    }
}

} // namespace
