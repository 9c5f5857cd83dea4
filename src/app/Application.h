#pragma once

class QApplication;

namespace dbmaint::app {

// Fills gVersionText, gFooterText (the presentation values are constants).
void LoadGlobals();

// Start-up: the splash, the main form loaded and shown; then the event loop
// until the last window closes. Returns the event loop's exit code.
int Main(QApplication& application);

} // namespace dbmaint::app
