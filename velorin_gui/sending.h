#pragma once
// A mail sent from the window: the SMTP exchange runs on a worker thread while the main loop
// goes on as usual, and what follows the send runs on the main thread once it has ended. While
// a mail is on its way the session is busy (Session::busy()): the page it was sent from cannot
// be used, a spinner under it says a mail is on its way, the pointer says the program is busy,
// and the handlers that would send again do nothing (unless_busy()).

#include <functional>
#include <string_view>

#include "velorin_gui/handler_guard.h"
#include "velorin_gui/session.h"

namespace gui {

// The one mail on its way; the session holds it until its send has ended.
class MailInFlight;

// Starts `send` on a worker thread and returns at once; a mail must not be on its way already.
// Once the send has ended, on the main thread: the window is given back, a failure is logged and
// told, then `ended(gone)` runs, `gone` telling whether the mail has gone. The operator may close
// the window meanwhile: `ended` then records the outcome and touches no widget. The mailer only
// reads the mail settings, the templates and what `send` holds, and logs through thread-safe
// sinks.
void send_in_background(std::function<void()> send, std::function<void(bool gone)> ended);

// Whether the operator has closed the window; what follows a send then touches no widget.
bool window_closed();

// Runs `then` once no mail is on its way: at once when none is, else after the send's end.
void once_sent(std::function<void()> then);

// For a window that goes without its loop running: waits for the mail on its way, if any, and
// ends its send as above.
void finish_sending();

// The handlers that send: they do nothing while a mail is on its way. Their buttons are
// insensitive then, but a key or a signal emitted by code still reaches them.
template <typename Body> void unless_busy(std::string_view handler, Body&& body) noexcept {
    if (!session().busy())
        guarded(handler, std::forward<Body>(body));
}

} // namespace gui
