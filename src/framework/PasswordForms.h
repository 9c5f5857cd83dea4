#pragma once

#include "framework/Passwords.h"

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::framework {

// The modal password forms: frmPassword ("Enter Password", the first
// password) and frmpassword1 ("Enter Password1 ", the second); both take the
// daily code. An accepted password sets gPasswordOK and closes the form; a
// wrong one says "Invalid Password." and lets the user try again. The
// change-password frame is kept as designed and changes nothing.
class PasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit PasswordForm(PasswordKind kind, QWidget* parent = nullptr);

    PasswordKind kind() const { return kind_; }

    QFrame* framepassword = nullptr;
    QLineEdit* txtpass = nullptr;
    QPushButton* cmdok = nullptr;
    QPushButton* cmdokcancel = nullptr;
    QPushButton* cmdChange = nullptr;
    QFrame* frmchangepass = nullptr;
    QLineEdit* Txtoldpass = nullptr;
    QLineEdit* txtchngpass = nullptr;
    QLineEdit* txtconfpass = nullptr;
    QPushButton* cmdchangeok = nullptr;
    QPushButton* cmdCancel = nullptr;
    QLabel* Image1 = nullptr;

    void cmdok_Click();
    void cmdokcancel_Click();
    void cmdChange_Click();
    void cmdCancel_Click();

protected:
    void showEvent(QShowEvent* event) override; // Form_Activate
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PasswordKind kind_;
};

// The gate: gPasswordOK cleared, the password form shown modally (through the
// dialogs service); true when it accepted a password.
bool passwordGate(QWidget* parent, PasswordKind kind);

} // namespace dbmaint::framework
