// The battery's language over a protocol folder that lacks one English slide: the French
// one is shown in its place, with one log line per battery however often it comes up.

#include "tests/core/BatteryPatient.h"
#include "tests/core/ProtocolFolder.h"
#include "tests/core/ScriptedEngine.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/paths.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace constants;

namespace {

// English twins of every shipped slide and button but `left_out`, in `folder`'s Images/.
void write_english_twins(const fs::path& folder, const std::string& left_out) {
    for (const char* kind : {"slides", "buttons"}) {
        const fs::path shipped = paths::protocol_dir() / "Images" / kind / "en";
        fs::create_directories(folder / "Images" / kind / "en");
        for (const auto& entry : fs::directory_iterator(shipped))
            if (entry.path().filename() != left_out)
                test_helpers::write_file(folder / "Images" / kind / "en" / entry.path().filename(), "<svg/>");
    }
}

long count(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

long count(const std::string& text, const std::string& part) {
    long found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST(SlideLanguage, AMissingEnglishSlideIsShownInFrenchAndLoggedOncePerBattery) {
    ProtocolFolder folder;
    // The instruction slide comes up twice in test A alone.
    write_english_twins(folder.path(), "aconsigne.svg");
    test_helpers::TempDir data;
    Script script;
    TestRunner runner{data.path(), "1.0", script.factory()};
    runner.set_lang("en");
    script.patient = right_answers(runner);

    std::ostringstream log;
    const struct Capture {
        std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
        explicit Capture(std::ostream& to) {
            spdlog::set_default_logger(
                std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(to)));
        }
        ~Capture() { spdlog::set_default_logger(previous); }
    } capture(log);
    for (int battery = 1; battery <= 2; ++battery) {
        SCOPED_TRACE("battery " + std::to_string(battery));
        script.screens.clear();
        runner.prepare_patient({{"clinicien", "c"}, {"nom", "N"}, {"prenom", "P"}, {"date_naissance", "01/1970"}});
        ASSERT_TRUE(runner.start_test().first);
        EXPECT_GE(count(script.screens, " slides/aconsigne.svg "), 2);
        EXPECT_EQ(count(script.screens, "slides/en/aconsigne.svg"), 0);
        EXPECT_EQ(count(log.str(), "aconsigne.svg has no \"en\" version"), battery) << log.str();
    }
    EXPECT_EQ(count(log.str(), "version ("), 2) << "no other file fell back: " << log.str();

    // Everything else came from the English folders.
    for (const std::string& file : script.files) {
        const std::string relative = fs::path(file).lexically_relative(IMG_DIR()).string();
        if ((relative.starts_with("slides/") || relative.starts_with("buttons/")) &&
            relative != "slides/aconsigne.svg") {
            EXPECT_TRUE(relative.starts_with("slides/en/") || relative.starts_with("buttons/en/")) << relative;
        }
    }
}

// The configuration's language may be a locale name, as the window and the mails read it:
// its language part picks the slides. Anything else stops the battery before the engine opens.
TEST(SlideLanguage, TheLanguagePartOfALocaleNamePicksTheSlidesAndAnythingElseStopsTheBattery) {
    ProtocolFolder folder;
    write_english_twins(folder.path(), "");
    test_helpers::TempDir data;
    const struct {
        std::string lang;
        std::string first_slide; // empty: refused
    } cases[] = {
        {"en", "slides/en/DiapoTest9.svg"},
        {"en_GB.UTF-8", "slides/en/DiapoTest9.svg"},
        {"en@quot", "slides/en/DiapoTest9.svg"},
        {"fr_FR.UTF-8", "slides/DiapoTest9.svg"},
        {"fr", "slides/DiapoTest9.svg"},
        {"../fr", ""},
        {"EN", ""},
        {"", ""},
        {"en/", ""},
        {"_GB", ""},
    };
    for (const auto& [lang, first_slide] : cases) {
        SCOPED_TRACE(lang);
        Script script;
        TestRunner runner{data.path(), "1.0", script.factory()};
        runner.set_lang(lang);
        runner.prepare_patient({{"clinicien", "c"}, {"nom", "N"}, {"prenom", "P"}, {"date_naissance", "01/1970"}});
        if (first_slide.empty()) {
            EXPECT_EQ(failure_of([&] { runner.start_test(); }),
                      "The battery's language \"" + lang + "\" is not a language code such as \"fr\" or \"en\"");
            EXPECT_EQ(script.engines_made, 0);
            continue;
        }
        script.patient = right_answers(runner);
        ASSERT_TRUE(runner.start_test().first);
        ASSERT_FALSE(script.slides.empty());
        EXPECT_EQ(script.slides.front(), first_slide);
    }
}

} // namespace
