#pragma once
// The operator's warning before a battery on a screen that cannot time a picture's onset to
// the frame: what the display check found, and the choice to run the battery all the same
// ("Lancer quand même") or not ("Annuler").

#include "velorin_core/TestRunner.h"

#include <gtk/gtk.h>

namespace display_warning {

// True when the operator chose to run the battery all the same. The dialog is modal and
// transient for `parent`.
bool ask(GtkWindow* parent, const DisplayCheck& check);

// Has `runner` ask through this warning in clinician mode; in patient mode the finding is
// only logged and recorded.
void install(TestRunner& runner, bool clinician_mode, GtkWindow* parent);

} // namespace display_warning
