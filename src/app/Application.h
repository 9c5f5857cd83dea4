#pragma once

class QApplication;

namespace dbmaint::app {

// Start-up: shows the main form and runs the event loop until the last window
// closes. Returns the event loop's exit code.
int Main(QApplication& application);

} // namespace dbmaint::app
