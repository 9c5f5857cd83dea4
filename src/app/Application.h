#pragma once

#include <QString>

#include <memory>

class QApplication;

namespace dbmaint::app {

// Fills gVersionText, gFooterText (the presentation values are constants).
void LoadGlobals();

// The version text of the program file at `program`: " Ver : " and its
// modification time as "yyyy.MM.dd (HH.mm)", or " Ver : N.A." without one.
QString versionText(const QString& program);

class frmmain;

// Start-up up to the event loop: the splash shown, the main form loaded (its
// data source selected and the versions checked) and shown.
std::unique_ptr<frmmain> Start();

// Start(), then the event loop until the last window closes (or the program
// is asked to end). Returns the event loop's exit code.
int Main(QApplication& application);

} // namespace dbmaint::app
