/*
 * Stands in for the dialogs service while an instance lives: construction installs it and
 * destruction removes it. Every request is appended to asked with its kind, then answered from the
 * queue for that kind (answers, folders or passwords), front first. An empty queue gives the
 * message's default button, an empty folder or a refused password.
 */
#pragma once

// The dialogs service for tests: every message, question, folder pick and
// password form is recorded and answered from a script, never shown.
#include "app/Globals.h"
#include "framework/Dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

class ScriptedDialogs : public dbmaint::framework::DialogService {
public:
    // text holds the message text, the start folder or the name of the password form, depending on
    // kind.
    struct Asked {
        dbmaint::framework::Message message;
        QString kind; // "message", "folder", "password"
    };

    ScriptedDialogs() { dbmaint::framework::setDialogs(this); }
    ~ScriptedDialogs() override { dbmaint::framework::setDialogs(nullptr); }

    dbmaint::framework::Answer message(QWidget*, const dbmaint::framework::Message& m) override
    {
        asked.push_back({m, QStringLiteral("message")});
        if (!answers.empty()) {
            const auto a = answers.front();
            answers.pop_front();
            return a;
        }
        return m.defaultButton;
    }

    QString pickFolder(QWidget*, const QString& start, const QString& title) override
    {
        dbmaint::framework::Message m;
        m.text = start;
        m.title = title;
        asked.push_back({m, QStringLiteral("folder")});
        if (folders.empty())
            return {};
        const QString f = folders.front();
        folders.pop_front();
        return f;
    }

    // Also writes the answer into gPasswordOK, so code that reads that global sees the same
    // outcome as the return value.
    bool askPassword(QWidget*, dbmaint::framework::PasswordKind kind) override
    {
        dbmaint::framework::Message m;
        m.text = kind == dbmaint::framework::PasswordKind::First ? QStringLiteral("frmPassword")
                                                                 : QStringLiteral("frmpassword1");
        asked.push_back({m, QStringLiteral("password")});
        bool ok = false;
        if (!passwords.empty()) {
            ok = passwords.front();
            passwords.pop_front();
        }
        dbmaint::app::globals().gPasswordOK = ok;
        return ok;
    }

    // All recorded texts in the order they were asked.
    QStringList texts() const
    {
        QStringList out;
        for (const Asked& a : asked)
            out << a.message.text;
        return out;
    }
    // Needs at least one recorded request.
    const Asked& last() const { return asked.back(); }
    // Clears the record only; queued answers stay.
    void clear() { asked.clear(); }

    std::vector<Asked> asked;
    std::deque<dbmaint::framework::Answer> answers;
    std::deque<QString> folders;
    std::deque<bool> passwords;
};
