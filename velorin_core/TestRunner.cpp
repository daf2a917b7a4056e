/*
 * Takes one patient from a prepared record to an encrypted result file. prepare_patient derives
 * the codes and makes the record current, start_test opens an engine and runs the phases, and each
 * phase writes its outcome into that same record until save_result stores it. The record and the
 * engine are the state the methods share, and both are reached through accessors that throw when
 * there is none. The engine must be opened before a phase runs, and with_engine lets go of it
 * whichever way the battery ends. Saving works on a copy, so the current record changes only once
 * the files are written.
 */
#include "velorin_core/TestRunner.h"

#include "stimora/display_check.h"
#include "velorin_core/PatientEncrypter.h"
#include "velorin_core/Prealable.h"
#include "velorin_core/TestA.h"
#include "velorin_core/TestB.h"
#include "velorin_core/TestC.h"
#include "velorin_core/choiximagesstimora3.h"
#include "velorin_core/constants.h"
#include "velorin_core/correspondance_csv.h"
#include "velorin_core/result_saving.h"

#include <cmath>
#include <ctime>
#include <random>
#include <stdexcept>
#include <vector>

#include <botan/hash.h>
#include <botan/hex.h>
#include <spdlog/spdlog.h>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The slides of a battery passed at every first attempt, in the order it shows them, for
// the engine to draw ahead while the patient reads. The phases decide what is shown: a
// detour (an error slide, an attempt made again) is drawn when it comes.
std::vector<std::string> battery_slides(const gonogo::Variant& test_b, const gonogo::Variant& test_c) {
    // The four phases are listed in the order run_tests runs them, and the two must be kept in
    // step.
    std::vector<std::string> slides;
    for (const std::vector<std::string>& phase :
         {Prealable::slides(), TestA::slides(), gonogo::slides(test_b), gonogo::slides(test_c)})
        slides.insert(slides.end(), phase.begin(), phase.end());
    return slides;
}

// Only the 26 ASCII capitals are lowered: every other byte, those of accented letters
// included, enters the digest unchanged, so codes agree across platforms and locales.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The digest is 32 bytes, so the text is 64 hexadecimal digits long. The case matters to callers,
// since the patient code is stored in capitals and the record's id in small letters.
std::string sha256_hex(const std::string& bytes, bool uppercase) {
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    hash->update(bytes);
    return Botan::hex_encode(hash->final(), uppercase);
}

// A missing member and one that is not a string fail alike, so a number is never turned into text.
// The message names the key but not the value.
std::string text_of(const ordered_json& record, const std::string& key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        throw std::runtime_error("the patient record holds no text under \"" + key + "\"");
    return found->get<std::string>();
}

// Local time to the minute: five past nine in the morning ends in "-0905". The text takes 15
// characters, well within the buffer.
std::string now_as_testdate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M", &local);
    return text;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Recovery needs the results folder, and correspondence_file() is derived from dest_dir, so it
// runs in the body, once the members are set.
TestRunner::TestRunner(const fs::path& data_dir, std::string version, EngineFactory make_engine)
    : dest_dir(make_results_dir(data_dir)), version(std::move(version)), make_engine(std::move(make_engine)) {
    result_saving::recover(dest_dir, correspondence_file());
}

// A folder that already exists is not an error for create_directories, so this can run at every
// start.
fs::path TestRunner::make_results_dir(const fs::path& data_dir) {
    const fs::path results = data_dir / RESULTS_VELORIN_DIR;
    std::error_code error;
    fs::create_directories(results, error);
    if (error)
        throw std::runtime_error("cannot create the results folder " + results.string() + ": " + error.message());
    return results;
}

// Reading an empty optional would be undefined, so the record is reached through here and its
// absence becomes an exception. The reference is good only until the current record is replaced or
// reset.
ordered_json& TestRunner::patient() {
    if (!current_patient)
        throw std::runtime_error("no patient has been prepared");
    return *current_patient;
}

const ordered_json& TestRunner::patient() const {
    if (!current_patient)
        throw std::runtime_error("no patient has been prepared");
    return *current_patient;
}

void TestRunner::set_note(int note) { patient()["note"] = note; }

void TestRunner::begin_record() { current_patient = ordered_json{{"note", 0}}; }

// Everything is built in a local copy that is moved into place at the end, so a record lacking one
// of the texts throws and leaves the previous current record untouched. The code depends only on
// the two names and the birth date, so the same entries give the same code at each visit, whatever
// the case of their ASCII letters.
std::string TestRunner::prepare_patient(const ordered_json& record) {
    ordered_json prepared = record;
    const std::string code =
        sha256_hex(ascii_lower(text_of(prepared, "nom")) + ascii_lower(text_of(prepared, "prenom")) +
                       ascii_lower(text_of(prepared, "date_naissance")),
                   true);
    prepared["code_patient"] = code;
    prepared["testdate"] = now_as_testdate();
    // The id also covers the minute and the clinician, so it differs between sessions where the
    // code does not. It reads "testdate" back from the copy, which must therefore be filled in
    // first.
    prepared["id"] = sha256_hex(
        ascii_lower(text_of(prepared, "testdate")) + ascii_lower(text_of(prepared, "clinicien")) + code, false);
    current_patient = std::move(prepared);
    saved = false;
    simplified_code_patient = code.substr(0, 6);
    return simplified_code_patient;
}

// The display check may replace the engine with a new one or throw BatteryCancelled, so no
// reference to the engine should be held across this call.
void TestRunner::open_engine() {
    // Without a window there is nothing to put to the operator: the record says so.
    if (start_engine())
        check_display();
    else
        record_display();
}

// The engine is kept in `t` even when init() fails, so that the display can still be recorded and
// the battery can go on to its first screen.
bool TestRunner::start_engine() {
    t = make_engine();
    engine_start_failed = !t->init();
    if (engine_start_failed)
        SPDLOG_ERROR("Initialising the stimulus engine library failed; the battery goes on without a working display. "
                     "Contact your system revendor");
    return !engine_start_failed;
}

// Needs both an engine and a current record. A second call overwrites "display", so after a
// reopening the record describes the engine in use.
DisplayCheck TestRunner::record_display() {
    const DisplayCheck check = t->checkDisplay();
    SPDLOG_INFO("Display: {}x{} at {} Hz, renderer \"{}\" (OpenGL driver \"{}\", flags 0x{:x}); {} presents {:.2f} ms "
                "apart on average (sd {:.2f} ms); judged by {}: {}; onsets from the {}",
                check.width, check.height, check.refresh_hz, check.renderer, check.gl_renderer, check.renderer_flags,
                check.presents, check.interval_mean_ms, check.interval_sd_ms, DisplayCheck::words(check.judged_by),
                check.vsync ? std::string("they follow the refresh")
                            : "they do not follow the refresh, as " +
                                  std::string(DisplayCheck::words(check.not_synchronised_because)),
                DisplayCheck::words(check.onset));
    patient()["display"] = display_record(check);
    return check;
}

void TestRunner::check_display() {
    const DisplayCheck check = record_display();
    if (check.timed_to_the_frame())
        return;
    SPDLOG_WARN("This screen cannot time a picture's onset to the frame ({}; interval sd {:.2f} ms, refresh {} Hz): "
                "every response time may be up to a frame off",
                check.vsync ? std::string("synchronised")
                            : "not synchronised: " + std::string(DisplayCheck::words(check.not_synchronised_because)),
                check.interval_sd_ms, check.refresh_hz);
    // An unset std::function tests false, and calling it would throw.
    if (!confirm_untimed_display)
        return;
    // The engine's full-screen window would hide the question: it goes while the operator
    // answers, and a new one opens for the battery.
    release_engine();
    // `check` was returned by value, so it can still be read although the engine it came from is
    // gone.
    if (!confirm_untimed_display(check)) {
        SPDLOG_INFO("The operator cancelled the battery on this screen");
        throw BatteryCancelled();
    }
    SPDLOG_INFO("The operator runs the battery on this screen all the same");
    // The new window dates its onsets by a check of its own, and the record says what the
    // battery's trials were dated by.
    if (start_engine())
        record_display();
}

// Each entry is a pair that starts with a string, which makes the JSON library build objects, here
// and in the nested interval, with members in the order written.
ordered_json TestRunner::display_record(const DisplayCheck& check) {
    // Two decimals are kept: 16.6667 becomes 1666.67, is rounded to 1667 and stored as 16.67.
    const auto hundredths = [](double value) { return std::round(value * 100) / 100; };
    return {{"width", check.width},
            {"height", check.height},
            {"refresh_hz", check.refresh_hz},
            {"renderer", check.renderer},
            {"vsync", check.vsync},
            {"present_interval_ms",
             {{"mean", hundredths(check.interval_mean_ms)}, {"sd", hundredths(check.interval_sd_ms)}}},
            {"gl_renderer", check.gl_renderer},
            {"judged_by", DisplayCheck::words(check.judged_by)},
            {"not_synchronised_because",
             check.vsync ? ordered_json() : ordered_json(DisplayCheck::words(check.not_synchronised_because))},
            {"onset", DisplayCheck::words(check.onset)}};
}

// The engine is moved out first, so `t` is already empty while cleanup() runs and the engine is
// destroyed at the end of the statement. A second call finds nothing and does nothing.
void TestRunner::release_engine() {
    if (std::unique_ptr<Engine> engine = std::move(t))
        engine->cleanup();
}

// The battery's own result type is passed on. A void result cannot be held in a variable while the
// engine is released, hence the two branches. If the release itself throws, the last handler's
// release finds `t` empty, and the bare throw passes the exception on with its type intact.
template <typename Battery> auto TestRunner::with_engine(Battery battery) -> decltype(battery()) {
    try {
        if constexpr (std::is_void_v<decltype(battery())>) {
            battery();
            release_engine();
        } else {
            auto result = battery();
            release_engine();
            return result;
        }
    } catch (const constants::UserQuitted&) {
        t.reset(); // the quit screen has released it already
        throw;
    } catch (const constants::UserGoToAccueil&) {
        t.reset();
        throw;
    } catch (...) {
        release_engine();
        throw;
    }
}

std::pair<bool, std::string> TestRunner::start_test() {
    constants::set_language(lang);
    const std::string prenom = text_of(patient(), "prenom");
    // This text anywhere in `prenom`, in this exact case, ends the call before an engine is
    // opened, with success reported. It is tested first, so it wins if the other marker is present
    // too.
    if (prenom.find("qjzw") != std::string::npos) {
        SPDLOG_DEBUG("patient: {}", patient().dump());
        return {true, simplified_code_patient};
    }
    // Here only the pre-test runs: no targets are drawn and no slides are prepared ahead.
    if (prenom.find("bvkt") != std::string::npos) {
        open_engine();
        with_engine([&] { run_prealable(); });
        return {true, simplified_code_patient};
    }
    start_stimora();
    return {run_tests(), simplified_code_patient};
}

// The two draws are independent, and test C takes the colour test B did not get. With bgn 0 and
// von 1, test B targets "Blanc" and test C targets "Objet" on "Gris".
void TestRunner::start_stimora() {
    open_engine();
    std::uniform_int_distribution<int> coin(0, 1);
    bgn = coin(choiximagesstimora3::generator());
    bg = bgn == 0 ? "Blanc" : "Gris";
    gb = bgn == 0 ? "Gris" : "Blanc";
    von = coin(choiximagesstimora3::generator());
    vo = von == 0 ? "Vivant" : "Objet";
    // This comes after the draws because the variants of tests B and C depend on them, and after
    // open_engine because the display check may have replaced the engine.
    engine().prepareSlides(battery_slides(TestB::variant(bg), TestC::variant(gb, vo)));
}

Engine& TestRunner::engine() {
    if (!t)
        throw std::runtime_error("no engine is open: start_stimora must run before the battery");
    return *t;
}

void TestRunner::run_prealable() { patient()["prealable"] = Prealable::run_prealable(engine()); }

// For letter "B" the members are "apprentissageB" and "testB". The attempts are stored before the
// test proper starts, so they stay in the record if the test is interrupted.
bool TestRunner::run_test(const std::string& letter, const std::function<TestA::Learning()>& apprentissage,
                          const std::function<ordered_json()>& test) {
    const TestA::Learning learning = apprentissage();
    patient()["apprentissage" + letter] = learning.attempts;
    patient()["test" + letter] = learning.passed ? test() : ordered_json(LEARNING_FAILED);
    return learning.passed;
}

// The calls are wrapped in lambdas so that run_test can leave the test proper unrun when the
// learning phase fails.
bool TestRunner::run_testA() {
    return run_test(
        "A", [&] { return TestA::apprentissage(engine()); }, [&] { return TestA::test(engine()); });
}

bool TestRunner::run_testB() {
    return run_test(
        "B", [&] { return TestB::apprentissage(engine(), bg); }, [&] { return TestB::test(engine(), bg); });
}

// Uses `gb`, the colour opposite to test B's.
bool TestRunner::run_testC() {
    return run_test(
        "C", [&] { return TestC::apprentissage(engine(), gb, vo); }, [&] { return TestC::test(engine(), gb, vo); });
}

bool TestRunner::run_tests() {
    // Called only for its check: without an engine this throws before any phase begins.
    engine();
    return with_engine([&] {
        run_prealable();
        // A failed learning phase stops the chain. If test A's fails, "testA" holds
        // LEARNING_FAILED and the record gets no members for tests B and C.
        return run_testA() && run_testB() && run_testC();
    });
}

void TestRunner::append_final_comment(const std::string& comment) { patient()["commentairefinal"] = comment; }

// The file sits beside the results folder: "Data_Velorin/resultats/../" reduces to
// "Data_Velorin/". The reduction works on the text alone and does not follow symbolic links.
fs::path TestRunner::correspondence_file() const { return (dest_dir / ".." / CORRESPONDANCE_FILE).lexically_normal(); }

std::string TestRunner::csv_path() {
    const fs::path path = correspondence_file();
    result_saving::create_correspondence(path);
    return path.string();
}

// The record must already hold "mode" and "version", which prepare_patient does not add. The names
// are needed too, so this works only until save_result has dropped them. The version here is the
// record's, not the member used in the file name.
std::string TestRunner::patient_row() const {
    const ordered_json& record = patient();
    return correspondance_csv::row({simplified_code_patient, text_of(record, "nom"), text_of(record, "prenom"),
                                    text_of(record, "date_naissance"), text_of(record, "testdate"),
                                    text_of(record, "mode"), text_of(record, "version")});
}

void TestRunner::append_patient_to_csvlog() {
    // The row is built first, so an incomplete record throws before the correspondence file is
    // touched.
    const std::string row = patient_row();
    result_saving::append_row(csv_path(), row);
}

std::string TestRunner::result_file_name() const {
    const ordered_json& record = patient();
    // A clinician "a.b@c" becomes "a_b__c" in the name.
    const std::string clinicien = replace_all(replace_all(text_of(record, "clinicien"), "@", "__"), ".", "_");
    const std::string name = text_of(record, "testdate") + "_" + clinicien + "_" + simplified_code_patient +
                             "_versionVL-" + version + ".bin";
    // The clinician's code comes from a configuration file: it must not lead out of the
    // results folder.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw std::runtime_error("the clinician code \"" + text_of(record, "clinicien") +
                                 "\" cannot go into a file name: it holds a \"/\"");
    return name;
}

void TestRunner::save_current_patient() { save_result(); }

// The refusals and the key check come before save(), so when one of them throws nothing has been
// written.
void TestRunner::save_result() {
    if (saved)
        throw std::runtime_error("this test has already been saved as " + test_filename +
                                 "; a test is saved only once");
    ordered_json record = patient();
    const fs::path path = dest_dir / result_file_name();
    // Names go by the minute, so two sessions of one patient with one clinician in the same minute
    // would collide. The second is refused rather than written over the first.
    if (fs::exists(path))
        throw std::runtime_error("a result file " + path.string() + " already exists; it is kept as it is");
    record.erase("prenom");
    record.erase("nom");
    const std::string public_key = constants::PROTOCOL_DIR() + "public.pem";
    PatientEncrypter::require_service_key(public_key);
    // The screen's description is the record's last member, after the rating and comment,
    // so that readers of records made before it was added find every other member in place.
    if (const auto display = record.find("display"); display != record.end()) {
        // The value is copied out before the erase, which invalidates the iterator. Assigning it
        // again appends it at the end, as ordered_json keeps insertion order.
        ordered_json kept = *display;
        record.erase(display);
        record["display"] = std::move(kept);
    }
    // The row is made from the current record, which still has the names, while the encrypted file
    // gets the copy without them.
    result_saving::save(path, correspondence_file(), patient_row(),
                        [&] { PatientEncrypter::write_patient_to_crypted_file(record, path, public_key); });
    // Reached only when save() has returned, so after a failure the names are still there for
    // another try.
    current_patient = std::move(record);
    test_filename = path.string();
    saved = true;
}

// Clears only what is in memory: files already written stay, and so does the path of the last one.
void TestRunner::delete_last_test() {
    current_patient.reset();
    saved = false;
}
