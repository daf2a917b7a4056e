#pragma once

namespace test_support {

// Keeps every Mesa driver that is loaded now (*_dri.so) loaded for the rest of the process.
// SDL unloads the driver at each SDL_Quit; LeakSanitizer then no longer scans the driver's
// globals and reports what they still point to as leaked. Call it after a renderer exists.
void pinGlDrivers();

} // namespace test_support
