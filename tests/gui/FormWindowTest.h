#pragma once
// The operator window as the form, rating and saving tests use it: typing as a keyboard
// does, focus changes, the marks of rejected values, the stars shown.

#include <string>

#include <nlohmann/json.hpp>

#include "tests/gui/WindowTest.h"
#include "tests/gui/form_record.h"

namespace form_window_test {

class FormWindowTest : public window_test::WindowTest {
protected:
    // The protocol folder gets the service's public key, so that results can be saved.
    void SetUp() override;

    // Inserts `text` one character at a time at the cursor, as typing does.
    static void type_keys(const std::string& entry, const std::string& text);
    // Types `text` on the keyboard into the entry, which takes the focus first: a key press
    // and release per character, through the window's key handling and the input method.
    static void press_keys(const std::string& entry, const std::string& text);
    static void clear_entry(const std::string& entry);
    static std::string entry_text(const std::string& entry);
    // Whether the widget carries the style class of a rejected value.
    static bool marked_invalid(const std::string& name);
    // Sends the widget a focus-in (true) or focus-out (false) event.
    static void focus(const std::string& name, bool in);
    static const nlohmann::ordered_json& record() { return form_record(); }
    // "*" for a solid star and "-" for an empty one, star1 to star5; "?" for anything else.
    static std::string stars_shown();
    // The clinician registers a patient in person and starts the test; the runner skips the
    // battery of a first name with "qjzw". The window is then on the end page.
    void test_in_person();
    // Sends a star the pointer's entering (true) or leaving (false).
    static void hover(const std::string& star, bool entering);
};

} // namespace form_window_test
