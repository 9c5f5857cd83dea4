#pragma once

// The program as a user meets it: started the way main() starts it, then
// driven only through what a user can do (controls found by their names,
// clicked with the mouse, typed into, dialogs answered by the scripted
// dialogs service). Calling a handler method directly proves nothing here.
#include "app/Application.h"
#include "app/frmmain.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace journey {

// Lets events run until `done` holds or `ms` have passed.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The visible window (a form) of that name, once it shows.
inline QWidget* window(const QString& name, int ms = 10000)
{
    QWidget* found = nullptr;
    waitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == name && w->isVisible())
                    found = w;
            return found != nullptr;
        },
        ms);
    return found;
}

// A control of a form by its name; fails the test when the form has none.
template <typename W = QWidget>
W* control(QWidget* form, const char* name)
{
    if (!form) {
        ADD_FAILURE() << "no form to find " << name << " on";
        return nullptr;
    }
    W* w = form->findChild<W*>(QLatin1String(name));
    if (!w)
        ADD_FAILURE() << form->objectName().toStdString() << " has no control " << name;
    return w;
}

// Whether a user could press it now: shown and enabled.
inline bool reachable(QWidget* w)
{
    return w && w->isVisible() && w->isEnabled();
}

// A click with the mouse in the middle of the control; fails the test when a
// user could not click it (hidden or disabled).
inline bool click(QWidget* form, const char* name)
{
    QWidget* w = control(form, name);
    if (!reachable(w)) {
        ADD_FAILURE() << name << " cannot be clicked: " << (w && !w->isVisible() ? "hidden" : "disabled");
        return false;
    }
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    QApplication::processEvents();
    return true;
}

// Keys typed into a control after clicking into it (its text selected first,
// as a user does to replace it).
inline void type(QWidget* form, const char* name, const QString& text, bool replace = true)
{
    QWidget* w = control(form, name);
    if (!w)
        return;
    w->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    if (replace)
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, text);
}

inline void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(w, k, modifiers);
    QApplication::processEvents();
}

// Opens the list of a combo box with a click on its arrow; true when it opened.
inline bool openList(QComboBox* combo)
{
    if (!reachable(combo))
        return false;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    const QRect arrow
        = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
    QTest::mouseClick(combo, Qt::LeftButton, Qt::NoModifier, arrow.center());
    return waitFor([&] { return combo->view()->isVisible(); }, 3000);
}

// Picks an entry of a combo box's list with the mouse, as a user does.
inline bool pick(QComboBox* combo, const QString& entry)
{
    if (!openList(combo)) {
        ADD_FAILURE() << "the list of " << (combo ? combo->objectName().toStdString() : "?") << " does not open";
        return false;
    }
    const int row = combo->findText(entry, Qt::MatchFixedString);
    if (row < 0) {
        ADD_FAILURE() << entry.toStdString() << " is not in the list";
        return false;
    }
    QPointer<QAbstractItemView> view = combo->view();
    const QModelIndex index = view->model()->index(row, combo->modelColumn(), view->rootIndex());
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    // A list takes no release that comes within a double-click of its opening
    // (it would be the release of the click that opened it); a person is slower.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    if (!view) {
        ADD_FAILURE() << "the list went away before " << entry.toStdString() << " could be picked";
        return false;
    }
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
    if (combo->currentText().compare(entry, Qt::CaseInsensitive) != 0) {
        ADD_FAILURE() << "picking " << entry.toStdString() << " left " << combo->currentText().toStdString()
                      << " in the box";
        return false;
    }
    return true;
}

// A picture of a window as the user sees it now, into build/screens/.
inline void picture(QWidget* window, const QString& name)
{
#ifdef SCREENS_DIR
    if (!window)
        return;
    QDir().mkpath(QStringLiteral(SCREENS_DIR));
    window->grab().save(QStringLiteral(SCREENS_DIR) + QLatin1Char('/') + name + QStringLiteral(".png"));
#else
    (void)window;
    (void)name;
#endif
}

// The program, started as main() starts it; every window closed at the end.
class Program {
public:
    Program()
    {
        mainForm = dbmaint::app::Start();
        // As a window manager does: the new window is the active one.
        mainForm->activateWindow();
        if (!QTest::qWaitForWindowActive(mainForm.get()))
            ADD_FAILURE() << "the main form did not become the active window";
    }
    ~Program()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != mainForm.get())
                w->close();
        mainForm.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    QWidget* main() const { return mainForm.get(); }

    std::unique_ptr<dbmaint::app::frmmain> mainForm;
};

} // namespace journey
