#pragma once

#include "framework/Layout.h"

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dbmaint::framework {

// Places a control in design units (32360 x 14855 over the design client
// area), relative to its parent, and marks it for the layout scaler.
void placeDesign(QWidget* w, double left, double top, double width, double height);

// Makes controls named and placed as the forms are designed.
class ControlFactory {
public:
    explicit ControlFactory(QWidget* form)
        : form_(form)
    {
    }
    QLabel* label(QWidget* parent, const char* name, const QString& caption, double l, double t, double w, double h);
    QLineEdit* textBox(QWidget* parent, const char* name, double l, double t, double w, double h, bool locked = false);
    QPlainTextEdit* textArea(
        QWidget* parent, const char* name, double l, double t, double w, double h, bool locked = true);
    QPushButton* button(
        QWidget* parent, const char* name, const QString& caption, double l, double t, double w, double h);
    QComboBox* combo(QWidget* parent, const char* name, double l, double t, double w, double h);
    QCheckBox* checkBox(
        QWidget* parent, const char* name, const QString& caption, double l, double t, double w, double h);
    QFrame* frame(QWidget* parent, const char* name, double l, double t, double w, double h, const QColor& back = {});

private:
    // A control of type W, made with args, named and placed on the design grid.
    template <typename W, typename... Args>
    W* place(QWidget* parent, const char* name, double l, double t, double w, double h, Args&&... args);

    QWidget* form_;
};

// What every form shares: the chrome controls, the recorded layout (scaled
// again whenever the window is resized) and Escape to close.
class FormBase : public QWidget {
    Q_OBJECT

public:
    FormBase(const QString& name, const QString& caption, QWidget* parent = nullptr);

    ControlLayoutTable& layoutTable() { return layout_; }
    QString formName() const { return objectName(); }

    QFrame* Shape1 = nullptr;
    QLabel* lblformTitle = nullptr;
    QLabel* lblheader1 = nullptr;
    QLabel* lblheader2 = nullptr;
    QLabel* lblfooter = nullptr;
    QLabel* lblClockFooter = nullptr;
    QLabel* lblCoName = nullptr;
    QLabel* lblline = nullptr;
    QLabel* lblNotes = nullptr;

protected:
    // sub_formsetting, sub_setcomptitle, CaptureLayout, CenterForm, FitFormToScreen.
    void loadChrome(int settingVariant = 0);
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Escape closes the form; forms with more keys override this.
    virtual bool Form_KeyDown(int key, Qt::KeyboardModifiers shift);
    // Sets a label's text and paints it at once.
    static void showNow(QLabel* label, const QString& text);

    ControlFactory make{this};

private:
    ControlLayoutTable layout_;
    bool loaded_ = false;
};

// The frame of start time, present time and time used (txtStart, txtEnd,
// txtUsed), its start stamp and running flag.
class ElapsedTimeFrame {
public:
    QLineEdit* txtStart = nullptr;
    QLineEdit* txtEnd = nullptr;
    QLineEdit* txtUsed = nullptr;
    QString TimingStart;
    QString TimingFlag = QStringLiteral("N");

    void create(ControlFactory& make, QWidget* parent, double left, double top);
    void start(); // the start stamp, the three boxes, the flag "Y"
    void refresh(); // the present time and the time used
    void stop(); // refresh once more, the flag "N"
    void tick(); // Timer1: refresh while the flag is "Y"
};

} // namespace dbmaint::framework
