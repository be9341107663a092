// Keyboard shortcuts of the main window: Ctrl+O opens a file, Ctrl+W closes
// it, Ctrl+Q quits, F1 shows About and Ctrl+1 to Ctrl+9 bring up the tabs in
// their order. The toolbar's buttons name their keys in their tooltips.
#pragma once

namespace lumen {

class LumenWindow;

// Creates the shortcuts as children of `window` (after its tabs exist).
void install_window_shortcuts(LumenWindow& window);

}  // namespace lumen
