/*
 * Gives every form its shared look: fixed fonts and colours from ChromeStyle, the chrome labels
 * placed on the design grid by object name, then text boxes and frames styled by kind.
 * ApplyFormChrome resizes the form to the design size and places and styles whichever chrome
 * controls exist. sub_formsetting calls it and then walks every child widget. CenterForm and
 * FitFormToScreen move the form on its screen, and FitFormToScreen also rescales the controls when
 * the form is a FormBase, whose layout table holds the recorded design geometry.
 */
#include "framework/FormChrome.h"

#include "app/Globals.h"
#include "framework/FormBase.h"
#include "framework/Layout.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>

namespace dbmaint::framework {

namespace ChromeStyle {
namespace {
// Builds a font from a Latin-1 family name and a point size, bold only when asked.
QFont font(const char* family, int points, bool bold = false)
{
    QFont f(QString::fromLatin1(family), points);
    f.setBold(bold);
    return f;
}
} // namespace
QFont titleFont()
{
    return font("Calibri", 14);
}
QFont companyFont()
{
    return font("Cambria", 16, true);
}
QFont footerFont()
{
    return font("verdana", 10);
}
QFont notesFont()
{
    return font("Trebuchet MS", 10, true);
}
QFont textBoxFont()
{
    return font("Calibri", 12);
}
} // namespace ChromeStyle

// An invalid colour leaves that side of the palette unchanged. Auto-fill is turned on with a
// background, because a plain QWidget or QLabel does not paint its Window role without it.
void setColors(QWidget* w, const QColor& back, const QColor& fore)
{
    QPalette p = w->palette();
    if (back.isValid()) {
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            p.setColor(role, back);
        w->setAutoFillBackground(true);
    }
    if (fore.isValid())
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(role, fore);
    w->setPalette(p);
}

void ApplyFormChrome(QWidget* form)
{
    // The form takes its design size, 1024 x 768, before any chrome is placed on it.
    form->resize(kDesignWidth, kDesignHeight);
    // Finds a chrome control by object name and places it. A form without that control gets
    // nullptr back, so its styling block below is skipped.
    const auto chrome = [&](const char* name, double left, double top, double width, double height) -> QWidget* {
        auto* w = form->findChild<QWidget*>(QLatin1String(name));
        if (w)
            placeDesign(w, left, top, width, height);
        return w;
    };
    // 33000 units is wider than the 32360-unit grid, so the shape runs past the right edge, as do
    // lblline and lblheader2 (15000 + 18000).
    if (auto* w = chrome("Shape1", 0, 0, 33000, 930))
        setColors(w, ChromeStyle::ShapeFill);
    // The title copies the window title as it stands when this runs.
    if (auto* w = qobject_cast<QLabel*>(chrome("lblformTitle", 0, 0, 10000, 450))) {
        setColors(w, QColor(), ChromeStyle::TitleText);
        w->setFont(ChromeStyle::titleFont());
        w->setText(form->windowTitle());
    }
    // The two header bands overlap by 110 units: lblheader1 ends at -50 + 15160 = 15110, and
    // lblheader2 starts at 15000.
    if (auto* w = qobject_cast<QLabel*>(chrome("lblheader1", -50, 900, 15160, 450))) {
        setColors(w, ChromeStyle::BandBack, ChromeStyle::HeaderText);
        w->setText(app::globals().gVersionText + QStringLiteral(" ") + QStringLiteral("  User : "));
    }
    if (auto* w = qobject_cast<QLabel*>(chrome("lblheader2", 15000, 900, 18000, 450))) {
        setColors(w, ChromeStyle::BandBack, ChromeStyle::HeaderText);
        w->setText(QStringLiteral("  "));
        w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The footer and the clock share the row at 14600. The clock starts at 24950, 40 units before
    // the footer's end at 24990.
    if (auto* w = qobject_cast<QLabel*>(chrome("lblfooter", 40, 14600, 24950, 450))) {
        setColors(w, ChromeStyle::BandBack, ChromeStyle::HeaderText);
        w->setFont(ChromeStyle::footerFont());
        w->setText(app::globals().gFooterText);
    }
    if (auto* w = qobject_cast<QLabel*>(chrome("lblClockFooter", 24950, 14600, 7800, 450))) {
        setColors(w, ChromeStyle::BandBack, ChromeStyle::HeaderText);
        w->setFont(ChromeStyle::footerFont());
        w->setAlignment(Qt::AlignCenter);
    }
    if (auto* w = qobject_cast<QLabel*>(chrome("lblCoName", 6200, 350, 20000, 500))) {
        setColors(w, QColor(), ChromeStyle::CompanyText);
        w->setFont(ChromeStyle::companyFont());
        w->setAlignment(Qt::AlignCenter);
    }
    // The line control is only placed, never coloured or given a font.
    chrome("lblline", 0, 13750, 33000, 60);
    if (auto* w = qobject_cast<QLabel*>(chrome("lblNotes", 10000, 14000, 20000, 425))) {
        setColors(w, QColor(), ChromeStyle::NotesText);
        w->setFont(ChromeStyle::notesFont());
        w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The form's own background is set last, after the chrome is styled.
    setColors(form, ChromeStyle::FormBack);
}

void sub_formsetting(QWidget* form, FormSetting variant)
{
    ApplyFormChrome(form);
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const bool textBox
            = qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w);
        if (textBox) {
            if (variant != FormSetting::TextBoxFontsOnly) {
                // The read-only state is read from whichever of the three text types the widget
                // is.
                const bool locked = qobject_cast<QLineEdit*>(w) ? qobject_cast<QLineEdit*>(w)->isReadOnly()
                    : qobject_cast<QPlainTextEdit*>(w)          ? qobject_cast<QPlainTextEdit*>(w)->isReadOnly()
                                                                : qobject_cast<QTextEdit*>(w)->isReadOnly();
                QFont f = ChromeStyle::textBoxFont();
                // The name is compared in upper case, so "txtAreaCode" matches. That box is bold
                // with the area-code colours whether or not it is read-only.
                if (w->objectName().toUpper() == QLatin1String("TXTAREACODE")) {
                    f.setBold(true);
                    setColors(w, ChromeStyle::EditBack, ChromeStyle::AreaCodeText);
                } else if (!locked) {
                    setColors(w, ChromeStyle::EditBack, ChromeStyle::EditText);
                } else {
                    setColors(w, ChromeStyle::LockedBack, ChromeStyle::EditText);
                }
                w->setFont(f);
            } else {
                // TextBoxFontsOnly sets the font alone and leaves the text boxes' colours as they
                // were.
                w->setFont(ChromeStyle::textBoxFont());
            }
        } else if ((qobject_cast<QGroupBox*>(w) || w->property("isFrame").toBool())
            && variant != FormSetting::MainForm) {
            // A frame is a QGroupBox or any widget with a true "isFrame" property. MainForm skips
            // frames so they keep their own colours.
            setColors(w, ChromeStyle::FrameBack);
        }
    }
}

void sub_setcomptitle(QWidget* form)
{
    // A form without lblCoName is left unchanged.
    if (auto* w = form->findChild<QLabel*>(QStringLiteral("lblCoName")))
        w->setText(app::globals().gCompanyTitle);
}

void CenterForm(QWidget* form)
{
    // With no screen the form is not moved.
    const QScreen* screen = form->screen();
    if (!screen)
        return;
    const QRect s = screen->availableGeometry();
    // For example, an available area of 1920 x 1040 at (0, 0) and a 1024 x 768 form put it at
    // (448, 136). A form larger than the screen gets negative offsets.
    form->move(s.x() + (s.width() - form->width()) / 2, s.y() + (s.height() - form->height()) / 2);
}

void FitFormToScreen(QWidget* form, bool)
{
    const QScreen* screen = form->screen();
    if (screen) {
        const QRect s = screen->availableGeometry();
        // At the screen's origin: centred on the design size, a larger
        // screen would push the form past its right and bottom edges.
        form->setGeometry(s);
    }
    // Only FormBase forms carry a layout table. Others just take the screen's geometry. For a 1920
    // x 1040 area the width ratio is 1920 / 1024 = 1.875.
    if (auto* base = qobject_cast<FormBase*>(form))
        ScaleLayout(form, base->layoutTable());
}

} // namespace dbmaint::framework
