#pragma once

#include <QDateTime>
#include <QString>

namespace dbmaint::procedures {

// What a long operation tells the person who started it, and what it asks.
// The forms give a reporter that writes their status labels, information log
// and progress bar; tests give one that records. Every member has a quiet
// default, so a caller implements only what it shows.
class Reporter {
public:
    virtual ~Reporter() = default;

    // The status line (lblNotes, or Lblstatus where a form has one).
    virtual void status(const QString& /*text*/) {}
    // The object or step being worked on (LblObject).
    virtual void step(const QString& /*text*/) {}
    // Text added to the information log, exactly as given.
    virtual void log(const QString& /*text*/) {}
    // A Yes/No question (question icon, No as the default); true for Yes.
    virtual bool confirm(const QString& /*question*/, const QString& /*title*/ = {}) { return true; }
    // A message box: a refusal or failure (critical) or a completion.
    virtual void tell(const QString& /*text*/, bool /*critical*/ = false) {}
    // How far the work is: `done` of `total` (total 0 when unknown).
    virtual void progress(qint64 /*done*/, qint64 /*total*/) {}
    // Whether the person asked to stop (the Cancel beside the progress).
    virtual bool cancelled() { return false; }
    // Lets the window repaint and take a Cancel between steps.
    virtual void letEventsRun() {}
};

// The stamp of log lines: "dd/MM/yyyy HH:mm:ss".
QString logStamp(const QDateTime& at);
// A log line: the present stamp, the text, CR LF.
QString stampedLine(const QString& text);

} // namespace dbmaint::procedures
