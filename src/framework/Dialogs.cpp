/*
 * Implements the dialog service with Qt widgets and keeps the switch that lets tests install their
 * own. MsgBox and Ask build a Message and send it through whichever service dialogs() returns. A
 * message maps the tool's icons and button sets onto QMessageBox, and its answer is the button
 * clicked.
 */
#include "framework/Dialogs.h"

#include "app/Globals.h"
#include "framework/PasswordForms.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace dbmaint::framework {

namespace {

class QtDialogs final : public DialogService {
public:
    Answer message(QWidget* parent, const Message& m) override
    {
        QMessageBox box(parent);
        // An empty title falls back to the program's title.
        box.setWindowTitle(m.title.isEmpty() ? app::programTitle() : m.title);
        box.setText(m.text);
        switch (m.icon) {
        case Icon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case Icon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case Icon::Exclamation:
            // Exclamation shows Qt's Warning icon.
            box.setIcon(QMessageBox::Warning);
            break;
        case Icon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        }
        const auto button = [&](Answer a) {
            switch (a) {
            case Answer::Ok:
                return box.addButton(QMessageBox::Ok);
            case Answer::Cancel:
                return box.addButton(QMessageBox::Cancel);
            case Answer::Yes:
                return box.addButton(QMessageBox::Yes);
            case Answer::No:
                return box.addButton(QMessageBox::No);
            }
            // Reached by none of the four answers; it only gives the lambda a return on every
            // path.
            return box.addButton(QMessageBox::Ok);
        };
        QList<QPair<Answer, QPushButton*>> buttons;
        switch (m.buttons) {
        case Buttons::Ok:
            buttons = {{Answer::Ok, button(Answer::Ok)}};
            break;
        case Buttons::OkCancel:
            buttons = {{Answer::Ok, button(Answer::Ok)}, {Answer::Cancel, button(Answer::Cancel)}};
            break;
        case Buttons::YesNo:
            buttons = {{Answer::Yes, button(Answer::Yes)}, {Answer::No, button(Answer::No)}};
            break;
        }
        // A default outside the set, such as Ok with YesNo, leaves Qt's own choice.
        for (const auto& [a, b] : buttons)
            if (a == m.defaultButton)
                box.setDefaultButton(b);
        box.exec();
        for (const auto& [a, b] : buttons)
            if (box.clickedButton() == b)
                return a;
        // Closed without a button: YesNo gives No, OkCancel gives Cancel, Ok gives Ok.
        return m.buttons == Buttons::YesNo ? Answer::No
                                           : (m.buttons == Buttons::OkCancel ? Answer::Cancel : Answer::Ok);
    }

    QString pickFolder(QWidget* parent, const QString& startFolder, const QString& title) override
    {
        return QFileDialog::getExistingDirectory(parent, title, startFolder);
    }

    bool askPassword(QWidget* parent, PasswordKind kind) override
    {
        PasswordForm form(kind, parent);
        form.exec();
        // The result is the global flag the password form sets, not exec()'s return value.
        return app::globals().gPasswordOK;
    }
};

DialogService*& current()
{
    // A function-local static, so it exists on first use, before any other static can need it.
    static DialogService* service = nullptr;
    return service;
}

} // namespace

DialogService& dialogs()
{
    static QtDialogs real;
    // The real service is built on first call; an installed one takes over until nullptr is set
    // again.
    return current() ? *current() : real;
}

void setDialogs(DialogService* service)
{
    current() = service;
}

void MsgBox(QWidget* parent, const QString& text, Icon icon, const QString& title)
{
    // One OK button, which is also the default.
    dialogs().message(parent, {text, title, icon, Buttons::Ok, Answer::Ok});
}

Answer Ask(QWidget* parent, const QString& text, Buttons buttons, Icon icon, Answer defaultButton, const QString& title)
{
    return dialogs().message(parent, {text, title, icon, buttons, defaultButton});
}

} // namespace dbmaint::framework
