#pragma once
// Drives one patient's battery and keeps its outcome: the patient's pseudonymous codes, one
// engine per battery (released however the battery ends), the pre-test and tests A, B and
// C in order, and saving as a correspondence row and an encrypted result file.

#include "velorin_core/Engine.h"
#include "velorin_core/TestA.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

class TestRunner {
public:
    // The operator chose not to run the battery on a screen that cannot be timed to the
    // frame; nothing was run and the engine is released.
    struct BatteryCancelled : std::runtime_error {
        BatteryCancelled() : std::runtime_error("the battery was cancelled before it began") {}
    };

    static constexpr const char* DATA_VELORIN_DIR = "Data_Velorin";
    static inline const std::string RESULTS_VELORIN_DIR = std::string(DATA_VELORIN_DIR) + "/resultats/";
    static constexpr const char* CORRESPONDANCE_FILE = "correspondance.velorin_correspondance";
    static constexpr const char* LEARNING_FAILED = "apprentissage non concluant";

    // Creates the results directory under `data_dir`, then puts right what a save cut short
    // there left (result_saving::recover); `version` is the short version text that goes into
    // result file names; `make_engine` makes the engine of each battery.
    TestRunner(const std::filesystem::path& data_dir, std::string version, EngineFactory make_engine);

    // Creates data_dir / RESULTS_VELORIN_DIR with any missing parents and returns it.
    static std::filesystem::path make_results_dir(const std::filesystem::path& data_dir);

    // Makes a deep copy of `record` the current record, adds `code_patient`, `testdate` and
    // `id`, and returns the short patient code.
    std::string prepare_patient(const nlohmann::ordered_json& record);

    // Runs the battery for the current record: (whether every learning phase passed, short
    // code). The quit screen's signals and every other failure pass through, with the engine
    // released.
    std::pair<bool, std::string> start_test();
    void start_stimora();
    void run_prealable();
    bool run_testA();
    bool run_testB();
    bool run_testC();
    bool run_tests();

    void append_final_comment(const std::string& comment);
    // The battery's rating, from 1 to 5 stars, or 0 while none is given, in the current record.
    void set_note(int note);
    // Drops the current record for an empty one, rated 0, ready for the next patient.
    void begin_record();

    // The correspondence file's path, created with its header row when missing.
    std::string csv_path();
    // Appends the current patient's row to the correspondence file.
    void append_patient_to_csvlog();

    void save_current_patient();
    // Writes the encrypted result file, then the correspondence row, and only then drops the
    // names from the current record. A failure at any step leaves the record as it was and
    // no result file without its row, so saving can be tried again; a record already saved
    // is refused. A save cut short is finished, or found to have kept nothing, by the next
    // construction on the same data directory.
    void save_result();
    void delete_last_test();

    // The display check's findings as the result record stores them under "display": the
    // members of older records, then how the refresh was judged, why the presents were not
    // synchronised (null when they were), and what the trials' onsets were taken from.
    static nlohmann::ordered_json display_record(const DisplayCheck& check);

    // The result file's name for the current record.
    std::string result_file_name() const;

    // The language of the battery's slides and buttons, the configuration's `lang` ("fr" until
    // set); each battery starts by choosing its files with it.
    void set_lang(std::string language) { lang = std::move(language); }
    // Asked, with the engine released, when a battery's screen cannot be timed to the frame:
    // true runs the battery all the same, false cancels it (BatteryCancelled). Unset (empty),
    // the battery runs and the finding is only logged and recorded.
    void set_display_confirmation(std::function<bool(const DisplayCheck&)> confirm) {
        confirm_untimed_display = std::move(confirm);
    }

    // The current record; empty until prepare_patient and after delete_last_test.
    const std::optional<nlohmann::ordered_json>& record() const { return current_patient; }
    // The first 6 characters of the current patient's code, as the window shows them.
    const std::string& patient_short_code() const { return simplified_code_patient; }
    // The path of the last result file written; empty before the first save.
    const std::string& result_file() const { return test_filename; }
    const std::filesystem::path& results_dir() const { return dest_dir; }
    // Whether a battery's engine is open (it is released however a battery ends).
    bool engine_open() const { return t != nullptr; }
    // Whether the last battery's engine failed to open its window: the battery then goes on
    // and fails at its first screen, and the window says why.
    bool engine_failed_to_start() const { return engine_start_failed; }
    // The targets drawn for the battery: test B's colour, then test C's colour and kind.
    const std::string& target_colour_b() const { return bg; }
    const std::string& target_colour_c() const { return gb; }
    const std::string& target_kind_c() const { return vo; }

private:
    std::filesystem::path correspondence_file() const;
    // The current patient's correspondence row, CR LF included.
    std::string patient_row() const;
    nlohmann::ordered_json& patient();
    const nlohmann::ordered_json& patient() const;
    Engine& engine();
    // Makes and initialises the battery's engine, then checks its display when it opened.
    void open_engine();
    // Makes and initialises the battery's engine; answers whether its window opened.
    bool start_engine();
    // Checks the open engine's display, logs it and records it in the current record; a screen
    // that cannot be timed to the frame is put to the operator when one is asked.
    void check_display();
    // Checks the open engine's display, logs it and records it; answers what it found.
    DisplayCheck record_display();
    // One test: its learning phase under "apprentissage" + letter, then its test proper, or
    // LEARNING_FAILED, under "test" + letter.
    bool run_test(const std::string& letter, const std::function<TestA::Learning()>& apprentissage,
                  const std::function<nlohmann::ordered_json()>& test);
    // Runs part of a battery; whatever way it ends, the engine is released.
    template <typename Battery> auto with_engine(Battery battery) -> decltype(battery());
    void release_engine();

    std::string lang = "fr";
    std::optional<nlohmann::ordered_json> current_patient;
    std::filesystem::path dest_dir;
    std::string version;
    std::string simplified_code_patient;
    std::string test_filename;
    std::unique_ptr<Engine> t;
    bool engine_start_failed = false;
    int bgn = 0;
    std::string bg;
    std::string gb;
    int von = 0;
    std::string vo;
    std::function<bool(const DisplayCheck&)> confirm_untimed_display;
    EngineFactory make_engine;
    bool saved = false;
};
