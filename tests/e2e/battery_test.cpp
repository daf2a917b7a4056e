// Batteries through the real engine window, without the operator window: the test runner
// with the engine library behind the engine seam, in an Xvfb server of its own, and the
// simulated patient answering from the screen, stopping the battery early in every way.
// Whole batteries, every kind of answer and English among them, run through the program
// itself in the end-to-end scenarios (scenarios_test.cpp).

#include "tests/support/GlDriver.h"
#include "tests/support/RecordCheck.h"
#include "tests/support/SimulatedPatient.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/test_helpers.h"
#include "velorin_core/Categories.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/TestRunner.h"
#include "velorin_core/constants.h"
#include "velorin_core/termination.h"
#include "velorin_stimora/StimoraEngine.h"

#include <SDL2/SDL.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

using nlohmann::ordered_json;
using test_support::Moment;
using test_support::PatientLog;
using test_support::QuitChoice;
using test_support::Response;

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;

// One X server and one marked installation for the test: the protocol's definitions are
// bound once per process, as at the program's start.
struct World {
    test_support::XvfbServer server{WIDTH, HEIGHT};
    test_helpers::TempDir folder;
    test_support::MarkedInstallation installation{VELORIN_BUILT_ROOT, folder / "root", test_support::short_settings()};
};
World* the_world = nullptr;

// The GL driver is loaded once and kept for the whole process: each engine's SDL_Quit
// would unload it, and the leak checker would then report what its globals hold.
void keep_gl_driver() {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("warm-up", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    test_support::pinGlDrivers();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

class WorldEnvironment : public testing::Environment {
public:
    void SetUp() override {
        world_ = std::make_unique<World>();
        the_world = world_.get();
        setenv("DISPLAY", world_->server.display().c_str(), 1);
        setenv("VELORIN_ROOT", world_->installation.root().c_str(), 1);
        keep_gl_driver();
        constants::load(world_->installation.protocol_dir());
        Categories::load_catalogues();
        Prealable::load();
    }
    void TearDown() override {
        the_world = nullptr;
        world_.reset();
    }

private:
    std::unique_ptr<World> world_;
};
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new WorldEnvironment);

World& world() { return *the_world; }

ordered_json patient_record() {
    return {{"clinicien", "dr.test@cabinet.example"},
            {"nom", "DUPRÉ-MÜLLER"},
            {"prenom", "Hélène"},
            {"date_naissance", "03/1984"},
            {"mode", "presentiel"},
            {"version", "expert-v1"}};
}

// How a battery ended, and what the patient did meanwhile.
struct Played {
    std::optional<std::pair<bool, std::string>> result;
    std::string left_by; // what start_test raised, if anything
    PatientLog log;
    ordered_json record;
};

Played play(const test_support::Behaviour& behaviour) {
    World& here = world();
    TestRunner runner(here.folder / "data", "v1.0.0", StimoraEngine::create);
    runner.prepare_patient(patient_record());
    // A patient that cannot go on ends the battery as a termination request would.
    test_support::SimulatedPatient patient(here.server.display(), {WIDTH, HEIGHT}, here.installation.codes(),
                                           here.installation.protocol_dir() / "Images", behaviour, [] {
                                               termination::request(SIGTERM);
                                               StimoraEngine::interrupt();
                                           });
    Played played;
    patient.start();
    try {
        played.result = runner.start_test();
    } catch (const std::exception& left) {
        played.left_by = left.what();
    }
    termination::clear();
    played.log = patient.finish();
    if (played.log.clicks_repeated > 0)
        std::cout << "the patient made " << played.log.clicks_repeated << " lost click(s) again\n";
    played.record = *runner.record();
    return played;
}

std::string img_dir() { return (world().installation.protocol_dir() / "Images").string() + "/"; }

// Batteries that stop early: a learning phase failed three times, and Escape with the home
// and the quit choices, on a slide and on a click slide.
TEST(SimulatedPatientBattery, BatteriesThatStopEarly) {
    struct Case {
        const char* name;
        std::function<std::optional<QuitChoice>(const Moment&)> escape;
        std::string left_by;           // what start_test raises, "" when it returns
        std::vector<std::string> keys; // the record's results
    };
    const auto at_slide = [](const char* screen, QuitChoice choice) {
        return [=](const Moment& at) -> std::optional<QuitChoice> {
            return at.screen == screen ? std::optional(choice) : std::nullopt;
        };
    };
    const auto at_trial = [](const char* phase, int trial, QuitChoice choice) {
        return [=](const Moment& at) -> std::optional<QuitChoice> {
            return at.phase == phase && at.trial == trial ? std::optional(choice) : std::nullopt;
        };
    };
    const Case cases[] = {
        {"learning failed", nullptr, "", {"prealable", "apprentissageA", "testA"}},
        {"home on a slide", at_slide("slides/DiapoTest26.svg", QuitChoice::Accueil), "Go to accueil", {"prealable"}},
        {"quit on a click slide", at_trial("apprentissageA", 1, QuitChoice::Quitter), "User quitted", {"prealable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::Behaviour behaviour;
        behaviour.respond = [](const Moment& at) {
            return Response{at.phase == "apprentissageA" && at.trial % 2 == 0 ? Response::Wrong : Response::Right,
                            test_support::varied_delay(at.trial)};
        };
        behaviour.escape = c.escape;
        Played played = play(behaviour);
        EXPECT_EQ(played.left_by, c.left_by);
        std::vector<std::string> keys;
        for (const char* key : {"prealable", "apprentissageA", "testA", "apprentissageB", "testB"})
            if (played.record.contains(key))
                keys.push_back(key);
        EXPECT_EQ(keys, c.keys);
        if (c.left_by.empty()) {
            ASSERT_TRUE(played.result.has_value());
            EXPECT_FALSE(played.result->first);
            EXPECT_EQ(played.record.at("testA"), TestRunner::LEARNING_FAILED);
            EXPECT_EQ(played.record.at("apprentissageA").size(), 3U);
        } else {
            // The interrupted phase returned nothing: only the pre-test's trials were stored.
            std::erase_if(played.log.trials, [](const auto& trial) { return trial.phase != "prealable"; });
        }
        for (const std::string& fault : e2e::compare(played.record, played.log, img_dir()).faults)
            ADD_FAILURE() << fault;
    }
}

} // namespace
