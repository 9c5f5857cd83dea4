/*
 * Records a form's layout once and rescales it to any later size. CaptureLayout stores the
 * geometry and font size of each widget that has a "designRect" property, along with the form's
 * size at that moment. ScaleLayout divides the present size by that stored size and applies the
 * ratios to the stored values. It must follow a capture: while the stored size is 0, it does
 * nothing.
 */
#include "framework/Layout.h"

#include <QComboBox>
#include <QWidget>

namespace dbmaint::framework {

namespace {

// The controls a form placed in design units (shapes and lines get no font).
QList<QWidget*> placedControls(QWidget* form)
{
    // Collects only widgets that carry "designRect", so chrome and controls placed another way are
    // never scaled.
    QList<QWidget*> out;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (w->property("designRect").isValid())
            out.append(w);
    return out;
}

} // namespace

int scaledFontSize(int designSize, double widthRatio, double heightRatio)
{
    // The integer cast truncates. Ratios 1.875 and 1.354 with size 12 give 3.229 / 2 × 12 = 19.37,
    // so 19. Ratios of 0.5 with size 10 give 5, which becomes 6, and a 7 also becomes 6.
    const int size = int((widthRatio + heightRatio) / 2 * designSize);
    return size < 8 ? 6 : size;
}

void CaptureLayout(QWidget* form, ControlLayoutTable& table)
{
    table.entries.clear();
    for (QWidget* w : placedControls(form)) {
        ControlLayout c;
        c.Name = w->objectName();
        const QRect g = w->geometry();
        c.Left = g.x();
        c.Top = g.y();
        c.Width = g.width();
        c.Height = g.height();
        // A font size of 0 marks the font as unscaled in ScaleLayout.
        c.FontSize = w->property("noFont").toBool() ? 0 : w->font().pointSize();
        table.entries.append(c);
    }
    table.designHeight = form->height();
    table.designWidth = form->width();
    table.scaled = false;
}

void ScaleLayout(QWidget* form, ControlLayoutTable& table)
{
    // Guards the divisions below before any capture has set the design size.
    if (table.designHeight <= 0 || table.designWidth <= 0)
        return;
    table.heightRatio = double(form->height()) / table.designHeight;
    table.widthRatio = double(form->width()) / table.designWidth;
    // Once scaled, ratios of exactly 1 are still applied, so a form resized back returns controls
    // to their captured geometry and fonts.
    if (table.heightRatio == 1 && table.widthRatio == 1 && !table.scaled)
        return;
    table.scaled = true;
    const QList<QWidget*> controls = placedControls(form);
    for (const ControlLayout& c : table.entries) {
        // Each entry is matched by name against every placed control, so all controls sharing a
        // name get the same rectangle. Positions always come from the captured values, so repeated
        // resizes do not compound rounding.
        for (QWidget* w : controls) {
            if (w->objectName() != c.Name)
                continue;
            // A combo box keeps its present height and scales only its position and width.
            const bool fixedHeight = qobject_cast<QComboBox*>(w) != nullptr;
            const int height = fixedHeight ? w->height() : qRound(table.heightRatio * c.Height);
            w->setGeometry(qRound(table.widthRatio * c.Left), qRound(table.heightRatio * c.Top),
                qRound(table.widthRatio * c.Width), height);
            if (c.FontSize > 0) {
                QFont f = w->font();
                f.setPointSize(scaledFontSize(c.FontSize, table.widthRatio, table.heightRatio));
                w->setFont(f);
            }
        }
    }
}

} // namespace dbmaint::framework
