/*
 * Builds the modal password dialog and the gate that shows it. The constructor places two frames
 * on the same spot: the password entry and a change-password frame. Only one of them is visible at
 * a time, and cmdChange_Click and cmdCancel_Click swap them. Enter in the text boxes is routed by
 * eventFilter, while keyPressEvent stops Enter at the dialog and closes it on Escape. cmdok_Click
 * checks the typed text with passwordAccepted, and on success sets the shared gPasswordOK flag and
 * accepts; passwordGate clears that flag before showing the form and returns it afterwards.
 */
#include "framework/PasswordForms.h"

#include "app/Globals.h"
#include "framework/Dialogs.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace dbmaint::framework {

PasswordForm::PasswordForm(PasswordKind kind, QWidget* parent)
    : QDialog(parent)
    , kind_(kind)
{
    // The kind picks the object name and title here; it is also kept in kind_, where cmdok_Click
    // uses it to choose which fixed password is accepted besides the daily code.
    setObjectName(kind == PasswordKind::First ? QStringLiteral("frmPassword") : QStringLiteral("frmpassword1"));
    setWindowTitle(kind == PasswordKind::First ? QStringLiteral("Enter Password") : QStringLiteral("Enter Password1 "));
    setModal(true);
    // All widgets below are placed at absolute pixel positions, so the size is fixed to keep them
    // inside the window.
    setFixedSize(420, 230);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 20, 64, 64);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    Image1->setAlignment(Qt::AlignCenter);

    const auto button = [](const char* name, const QString& caption, QWidget* parent, const QRect& where) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(where);
        // No button is auto-default, so Enter in a text box never presses a button by itself;
        // Enter is acted on only through eventFilter.
        b->setAutoDefault(false);
        return b;
    };
    // The two panels share one place; one shows at a time.
    const auto panel = [this](const char* name) {
        auto* f = new QFrame(this);
        f->setObjectName(QLatin1String(name));
        f->setFrameShape(QFrame::StyledPanel);
        // Both frames get this same rectangle right of the icon, which is why the visible one must
        // be switched rather than both shown.
        f->setGeometry(96, 12, 308, 200);
        return f;
    };
    framepassword = panel("framepassword");
    auto* caption = new QLabel(QStringLiteral("Password"), framepassword);
    caption->setGeometry(16, 16, 270, 24);
    txtpass = new QLineEdit(framepassword);
    txtpass->setObjectName(QStringLiteral("txtpass"));
    txtpass->setEchoMode(QLineEdit::Password);
    txtpass->setGeometry(16, 44, 270, 30);
    cmdok = button("cmdok", QStringLiteral("&Ok"), framepassword, QRect(16, 92, 130, 32));
    cmdokcancel = button("cmdokcancel", QStringLiteral("&Cancel"), framepassword, QRect(156, 92, 130, 32));
    cmdChange = button("cmdChange", QStringLiteral("Change &Password"), framepassword, QRect(16, 140, 270, 32));

    frmchangepass = panel("frmchangepass");
    // Each row is a label at x 12 and a masked line edit at x 146 on the change frame, at height
    // y; the three rows below sit 36 pixels apart (12, 48, 84).
    const auto row = [&](const char* name, const QString& text, int y) {
        auto* l = new QLabel(text, frmchangepass);
        l->setGeometry(12, y, 130, 26);
        auto* e = new QLineEdit(frmchangepass);
        e->setObjectName(QLatin1String(name));
        e->setEchoMode(QLineEdit::Password);
        e->setGeometry(146, y, 150, 26);
        return e;
    };
    Txtoldpass = row("Txtoldpass", QStringLiteral("Old Password"), 12);
    txtchngpass = row("txtchngpass", QStringLiteral("New Password"), 48);
    txtconfpass = row("txtconfpass", QStringLiteral("Confirm Password"), 84);
    cmdchangeok = button("cmdchangeok", QStringLiteral("&Ok"), frmchangepass, QRect(12, 140, 136, 32));
    cmdCancel = button("cmdCancel", QStringLiteral("&Cancel"), frmchangepass, QRect(160, 140, 136, 32));

    // Form_Load
    framepassword->setVisible(true);
    // The form opens on the entry frame, so showEvent finds it visible and focuses the password
    // box.
    frmchangepass->setVisible(false);

    connect(cmdok, &QPushButton::clicked, this, &PasswordForm::cmdok_Click);
    connect(cmdokcancel, &QPushButton::clicked, this, &PasswordForm::cmdokcancel_Click);
    connect(cmdChange, &QPushButton::clicked, this, &PasswordForm::cmdChange_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &PasswordForm::cmdCancel_Click);
    // cmdchangeok has no action: no password is ever changed here.
    txtpass->installEventFilter(this);
    // Only these three boxes route Enter through eventFilter; the confirm box has no filter.
    Txtoldpass->installEventFilter(this);
    txtchngpass->installEventFilter(this);
}

void PasswordForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Focus goes to the password box only when the entry frame is the visible one.
    if (framepassword->isVisible())
        txtpass->setFocus();
}

void PasswordForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape closes without accepting and leaves gPasswordOK untouched.
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return; // Enter is the text boxes' own business, not the dialog's default button
    // Keys other than Escape and Enter get the dialog's usual handling.
    QDialog::keyPressEvent(event);
}

bool PasswordForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter in the password box submits; in the old and new password boxes it moves focus
            // to the next box.
            if (watched == txtpass)
                cmdok_Click();
            else if (watched == Txtoldpass)
                txtchngpass->setFocus();
            else if (watched == txtchngpass)
                txtconfpass->setFocus();
            // Returning true consumes Enter for every filtered box, so the line edit itself never
            // receives it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PasswordForm::cmdok_Click()
{
    // passwordAccepted refreshes the codes on each call, so a form left open across an hour
    // boundary is checked against the current hour's code.
    if (passwordAccepted(kind_, txtpass->text())) {
        app::globals().gPasswordOK = true;
        // The flag is set before accept ends the modal loop, so it is already true when control
        // returns to passwordGate.
        accept();
        return;
    }
    MsgBox(this, QStringLiteral("Invalid Password."), Icon::Information);
    // On a wrong password the box is emptied and refocused; the form stays open for another try,
    // with no limit on attempts.
    txtpass->clear();
    txtpass->setFocus();
}

void PasswordForm::cmdokcancel_Click()
{
    close();
}

void PasswordForm::cmdChange_Click()
{
    // Switching frames empties the password box, so typed text does not stay behind in the hidden
    // entry frame.
    txtpass->clear();
    frmchangepass->setVisible(true);
    framepassword->setVisible(false);
    Txtoldpass->setFocus();
}

void PasswordForm::cmdCancel_Click()
{
    // All three change boxes are emptied before the entry frame is shown again, so a later switch
    // starts with blank boxes.
    Txtoldpass->clear();
    txtchngpass->clear();
    txtconfpass->clear();
    frmchangepass->setVisible(false);
    framepassword->setVisible(true);
}

bool passwordGate(QWidget* parent, PasswordKind kind)
{
    // Cleared first so that a true left by an earlier gate cannot open this one; only cmdok_Click
    // sets it again.
    app::globals().gPasswordOK = false;
    dialogs().askPassword(parent, kind);
    return app::globals().gPasswordOK;
}

} // namespace dbmaint::framework
