#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace dbmaint::framework {

// The presentation values every form shares.
namespace ChromeStyle {
inline const QColor FormBack{223, 230, 236};
inline const QColor BandBack{255, 102, 0};
inline const QColor HeaderText{0, 0, 0};
inline const QColor ShapeFill{255, 192, 203};
inline const QColor TitleText{0, 0, 255};
inline const QColor CompanyText{0, 0, 255};
inline const QColor NotesText{0, 0, 255};
inline const QColor EditText{0, 0, 0};
inline const QColor EditBack{255, 255, 255};
inline const QColor LockedBack{189, 205, 221};
inline const QColor AreaCodeText{192, 64, 0};
inline const QColor FrameBack{223, 230, 236};
QFont titleFont(); // "Calibri" 14
QFont companyFont(); // "Cambria" 16 bold
QFont footerFont(); // "verdana" 10
QFont notesFont(); // "Trebuchet MS" 10 bold
QFont textBoxFont(); // "Calibri" 12
} // namespace ChromeStyle

// Colours through the palette, so they do not cascade to child controls.
void setColors(QWidget* w, const QColor& back, const QColor& fore = QColor());

// Sizes the form to its design size (1024 x 768 pixels) and lays out and
// styles the chrome controls it has (by name), then the form's colour.
void ApplyFormChrome(QWidget* form);

enum class FormSetting {
    Full, // text boxes by kind, and frames
    MainForm, // text boxes by kind; frames keep their own colours
    TextBoxFontsOnly, // only the text boxes' font, and frames
};
// ApplyFormChrome, then the form's text boxes and frames.
void sub_formsetting(QWidget* form, FormSetting variant = FormSetting::Full);

// lblCoName shows gCompanyTitle.
void sub_setcomptitle(QWidget* form);

// Moves the form so that it is centred on its screen.
void CenterForm(QWidget* form);
// Gives the form its screen's size at the screen's origin, then scales it.
void FitFormToScreen(QWidget* form, bool unused = false);

} // namespace dbmaint::framework
