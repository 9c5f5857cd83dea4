#pragma once

#include <QString>
#include <QVector>

class QWidget;

namespace dbmaint::framework {

// Forms are designed in a coordinate system 32360 units wide and 14855 high
// over a 1024 x 768 client area, and scaled from there to the window.
inline constexpr double kScaleWidth = 32360;
inline constexpr double kScaleHeight = 14855;
inline constexpr int kDesignWidth = 1024;
inline constexpr int kDesignHeight = 768;

struct ControlLayout {
    QString Name;
    double Left = 0, Top = 0, Width = 0, Height = 0; // pixels at the design size
    int FontSize = 0; // 0: the control's font is not scaled
};

// The recorded layout of one form (each form keeps its own, so that it can be
// scaled again whenever its window is resized).
struct ControlLayoutTable {
    QVector<ControlLayout> entries;
    int designHeight = 0;
    int designWidth = 0;
    double heightRatio = 1;
    double widthRatio = 1;
    bool scaled = false;
};

// Records every placed control of the form (with its name, geometry and font
// size) and the form's present size as its design size.
void CaptureLayout(QWidget* form, ControlLayoutTable& table);

// Scales every recorded control to the form's present size: geometry by the
// width and height ratios (a combo box keeps the height its font gives it),
// font size = integer part of the mean ratio x the design size, where a result
// below 8 becomes 6. Controls are found by name; nothing happens while both
// ratios are exactly 1 and nothing has been scaled yet.
void ScaleLayout(QWidget* form, ControlLayoutTable& table);

// The font size rule on its own.
int scaledFontSize(int designSize, double widthRatio, double heightRatio);

} // namespace dbmaint::framework
