#pragma once
// Showing the engine's window without waiting for ever. Under X11, SDL maps the window and then
// blocks until the server reports it mapped (MapNotify); a window manager that is hung or too
// busy to map it would keep the engine, and the program, waiting with no end and deaf to a
// termination signal. Here a watchdog on an X connection of its own ends that wait after a
// deadline, or at once on a termination request, with a MapNotify of its own making; the
// window's real state then tells whether it was shown.

#include <SDL2/SDL.h>

#include <chrono>
#include <string>

namespace window_start {

constexpr std::chrono::seconds DEADLINE{5};

// Shows `window`, created hidden. Empty when it is shown; otherwise what went wrong, in words
// for the log.
std::string show(SDL_Window* window);

// Ends a show in progress as its deadline would. Safe from any thread and from a signal
// handler; does nothing when no show is in progress.
void abandon();

} // namespace window_start
