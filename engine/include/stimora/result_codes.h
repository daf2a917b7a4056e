#pragma once
// Result codes of the trial and the screens. The protocol knows them by these names; the
// engine's public operations return them as plain integers. Nothing here needs SDL, so the
// protocol and its tests include this header without linking the engine.

namespace result_codes {

constexpr int USER_CONFIRM_QUIT_ALL = -5; // quit screen: the quit button (right)
constexpr int USER_CANCEL_QUIT = -4;      // quit screen: the resume button (left)
constexpr int USER_CONFIRM_QUIT = -3;     // quit screen: the home button (centre)
constexpr int USER_ASK_QUIT = -2;         // Escape released
constexpr int PROGRAM_FAILURE = -1;       // an SVG file that had to be shown did not load
constexpr int GOOD = 0;
constexpr int NON_REPONSE = 1;    // button still held when the answer window ran out
constexpr int FAUSSE_REPONSE = 2; // button released before the stimulus was shown

} // namespace result_codes
