/*
 * Records every status, step, log text, message and question a procedure sends, answers its
 * confirmations from the answers queue and reports the cancel flag when asked.
 */
#pragma once

// A reporter for procedure tests: everything the procedure shows is kept, its
// questions are answered from a script.
#include "procedures/Reporter.h"

#include <QStringList>

#include <deque>

class RecordingReporter : public dbmaint::procedures::Reporter {
public:
    void status(const QString& text) override { statuses << text; }
    void step(const QString& text) override { steps << text; }
    void log(const QString& text) override { logText += text; }
    // Each question is kept; answers come from the front of the queue, and once it is empty every
    // further question gets false.
    bool confirm(const QString& question, const QString&) override
    {
        questions << question;
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void tell(const QString& text, bool) override { told << text; }
    // Only the latest call is kept; -1 in both means progress was never reported.
    void progress(qint64 done, qint64 total) override
    {
        lastDone = done;
        lastTotal = total;
    }
    bool cancelled() override { return cancel; }

    QStringList statuses, steps, questions, told;
    QString logText;
    std::deque<bool> answers;
    qint64 lastDone = -1, lastTotal = -1;
    bool cancel = false;
};
