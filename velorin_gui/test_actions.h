#pragma once
// The actions after a patient has been registered or tested: the star rating and the final
// comment, the check before saving, saving, and the three e-mail actions (the invitation
// for a test at home, the result to the clinician, the report request).

#include <exception>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

namespace gui {

// The most characters a comment or a clinician note may hold.
inline constexpr int TEXT_LIMIT = 350;
// The report request button's label when no request is being sent, in the window's language.
std::string report_button_text();

// Shows `note` stars solid and the others empty, on the buttons "star1" to "star5" under
// `stars_parent`.
void show_rating(GtkWidget* stars_parent, int note);

// Deletes everything from character offset `limit` to the end.
void keep_first_characters(GtkTextBuffer* buffer, int limit);
std::string text_of(GtkTextBuffer* buffer);

// Logs `failure` under `log_message` with its call chain, and tells the operator in a dialog
// over the main window: `title`, then `explanation` (if any), then the failure's own text as
// its technical detail, selectable to copy. Once the window has been closed, only the log
// says it.
void report_failure(const std::exception& failure, std::string_view log_message, const std::string& title,
                    const std::string& explanation);

} // namespace gui
