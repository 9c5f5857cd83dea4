#pragma once

#include "framework/Passwords.h"

#include <QString>

class QWidget;

namespace dbmaint::framework {

enum class Icon { Critical, Question, Exclamation, Information };
enum class Buttons { Ok, OkCancel, YesNo };
enum class Answer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct Message {
    QString text;
    QString title; // empty: the program's title
    Icon icon = Icon::Information;
    Buttons buttons = Buttons::Ok;
    Answer defaultButton = Answer::Ok;
};

// Every message box, question, folder picker and password form of the tool
// goes through this one service, so that tests answer them without blocking.
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual Answer message(QWidget* parent, const Message& message) = 0;
    // The folder the user picked, or "" when cancelled.
    virtual QString pickFolder(QWidget* parent, const QString& startFolder, const QString& title) = 0;
    // Shows the password form modally; true when it accepted a password.
    virtual bool askPassword(QWidget* parent, PasswordKind kind) = 0;
};

DialogService& dialogs();
// Replaces the service (tests); nullptr restores the real one.
void setDialogs(DialogService* service);

// Shorthands.
void MsgBox(QWidget* parent, const QString& text, Icon icon, const QString& title = {});
Answer Ask(
    QWidget* parent, const QString& text, Buttons buttons, Icon icon, Answer defaultButton, const QString& title = {});

} // namespace dbmaint::framework
