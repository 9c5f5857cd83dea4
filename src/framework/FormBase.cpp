/*
 * Makes controls on a fixed design grid and gives every form the same chrome: title band, headers,
 * footer, notes line and clock. Each control keeps its design rectangle as a property and is
 * scaled from design units to pixels when made. Once loadChrome has captured the layout, every
 * resize rescales it. ElapsedTimeFrame adds start, end and elapsed boxes; its start, tick and stop
 * calls share the start stamp and a Y/N flag.
 */
#include "framework/FormBase.h"

#include "common/platform/Clock.h"
#include "framework/FormChrome.h"
#include "framework/Timing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace dbmaint::framework {

void placeDesign(QWidget* w, double left, double top, double width, double height)
{
    // Pixel per design unit in each direction; every rectangle is multiplied by these and rounded.
    const double fx = kDesignWidth / kScaleWidth, fy = kDesignHeight / kScaleHeight;
    // The unscaled rectangle is stored on the widget for later layout work.
    w->setProperty("designRect", QRectF(left, top, width, height));
    // At least one pixel each way, so thin items such as the 60-unit line still show.
    w->setGeometry(qRound(left * fx), qRound(top * fy), std::max(1, int(qRound(width * fx))),
        std::max(1, int(qRound(height * fy))));
}

template <typename W, typename... Args>
W* ControlFactory::place(QWidget* parent, const char* name, double l, double t, double w, double h, Args&&... args)
{
    // Without a parent the form is used; the arguments come first, as in QLabel(caption, parent).
    auto* c = new W(std::forward<Args>(args)..., parent ? parent : form_);
    c->setObjectName(QLatin1String(name));
    placeDesign(c, l, t, w, h);
    return c;
}

QLabel* ControlFactory::label(
    QWidget* parent, const char* name, const QString& caption, double l, double t, double w, double h)
{
    return place<QLabel>(parent, name, l, t, w, h, caption);
}

QLineEdit* ControlFactory::textBox(
    QWidget* parent, const char* name, double l, double t, double w, double h, bool locked)
{
    auto* c = place<QLineEdit>(parent, name, l, t, w, h);
    // Locked means read-only, not disabled, so the text can still be selected and copied.
    c->setReadOnly(locked);
    return c;
}

QPlainTextEdit* ControlFactory::textArea(
    QWidget* parent, const char* name, double l, double t, double w, double h, bool locked)
{
    auto* c = place<QPlainTextEdit>(parent, name, l, t, w, h);
    c->setReadOnly(locked);
    return c;
}

QPushButton* ControlFactory::button(
    QWidget* parent, const char* name, const QString& caption, double l, double t, double w, double h)
{
    auto* c = place<QPushButton>(parent, name, l, t, w, h, caption);
    // Not auto-default, so Return in a box does not press the button.
    c->setAutoDefault(false);
    return c;
}

QComboBox* ControlFactory::combo(QWidget* parent, const char* name, double l, double t, double w, double h)
{
    auto* c = place<QComboBox>(parent, name, l, t, w, h);
    // Editable, so a name can be typed; NoInsert keeps typed text out of the list.
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    return c;
}

QCheckBox* ControlFactory::checkBox(
    QWidget* parent, const char* name, const QString& caption, double l, double t, double w, double h)
{
    return place<QCheckBox>(parent, name, l, t, w, h, caption);
}

QFrame* ControlFactory::frame(
    QWidget* parent, const char* name, double l, double t, double w, double h, const QColor& back)
{
    auto* c = place<QFrame>(parent, name, l, t, w, h);
    c->setFrameShape(QFrame::StyledPanel);
    c->setProperty("isFrame", true);
    // An invalid colour leaves the frame's default colours.
    if (back.isValid())
        setColors(c, back);
    return c;
}

FormBase::FormBase(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(name);
    setWindowTitle(caption);
    resize(kDesignWidth, kDesignHeight);
    // The title band spans the full 33000-unit width; the lines below take away its frame and set
    // its properties.
    Shape1 = make.frame(this, "Shape1", 0, 0, 33000, 930);
    Shape1->setFrameShape(QFrame::NoFrame);
    Shape1->setProperty("noFont", true);
    Shape1->setProperty("isFrame", false);
    lblformTitle = make.label(this, "lblformTitle", caption, 0, 0, 10000, 450);
    lblCoName = make.label(this, "lblCoName", {}, 6200, 350, 20000, 500);
    // Starts at -50, just left of the form's edge.
    lblheader1 = make.label(this, "lblheader1", {}, -50, 900, 15160, 450);
    lblheader2 = make.label(this, "lblheader2", {}, 15000, 900, 18000, 450);
    lblline = make.label(this, "lblline", {}, 0, 13750, 33000, 60);
    lblline->setFrameShape(QFrame::HLine);
    lblline->setProperty("noFont", true);
    lblNotes = make.label(this, "lblNotes", {}, 10000, 14000, 20000, 425);
    lblfooter = make.label(this, "lblfooter", {}, 40, 14600, 24950, 450);
    // Shows the time at construction.
    lblClockFooter = make.label(this, "lblClockFooter", clockText(platform::now()), 24950, 14600, 7800, 450);
}

void FormBase::loadChrome(int settingVariant)
{
    // Settings and company title come first, then the layout capture, then centring.
    sub_formsetting(this, FormSetting(settingVariant));
    sub_setcomptitle(this);
    CaptureLayout(this, layout_);
    CenterForm(this);
    // Set after the capture, so resizes before it do not scale an empty layout; the fit to screen
    // after it does rescale.
    loaded_ = true;
    FitFormToScreen(this, false);
}

void FormBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Before loadChrome a resize scales nothing.
    if (loaded_)
        ScaleLayout(this, layout_);
}

void FormBase::keyPressEvent(QKeyEvent* event)
{
    // A key the form handled goes no further.
    if (Form_KeyDown(event->key(), event->modifiers()))
        return;
    QWidget::keyPressEvent(event);
}

bool FormBase::Form_KeyDown(int key, Qt::KeyboardModifiers)
{
    // Escape closes any form whose override passes it here.
    if (key == Qt::Key_Escape) {
        close();
        return true;
    }
    return false;
}

void FormBase::showNow(QLabel* label, const QString& text)
{
    // repaint rather than update: the text is drawn before a long step blocks the event loop.
    label->setText(text);
    label->repaint();
}

void ElapsedTimeFrame::create(ControlFactory& make, QWidget* parent, double left, double top)
{
    // Three rows 500 apart, boxes 2700 right of their labels.
    make.label(parent, "lblStartTime", QStringLiteral("Start Time :"), left, top, 2600, 400);
    txtStart = make.textBox(parent, "txtStart", left + 2700, top, 4000, 400, true);
    make.label(parent, "lblEndTime", QStringLiteral("End Time :"), left, top + 500, 2600, 400);
    txtEnd = make.textBox(parent, "txtEnd", left + 2700, top + 500, 4000, 400, true);
    make.label(parent, "lblTimeTaken", QStringLiteral("Time Taken :"), left, top + 1000, 2600, 400);
    txtUsed = make.textBox(parent, "txtUsed", left + 2700, top + 1000, 4000, 400, true);
}

void ElapsedTimeFrame::start()
{
    const QDateTime now = platform::now();
    TimingStart = startStamp(now);
    txtStart->setText(clockTime(now));
    // Start, end and elapsed all come from the same instant.
    txtEnd->setText(clockTime(now));
    txtUsed->setText(ElapsedTime(TimingStart, presentStamp(now)));
    TimingFlag = QStringLiteral("Y");
    // processEvents lets the boxes paint before the timed work blocks.
    QApplication::processEvents();
}

void ElapsedTimeFrame::refresh()
{
    const QDateTime now = platform::now();
    txtEnd->setText(clockTime(now));
    txtUsed->setText(ElapsedTime(TimingStart, presentStamp(now)));
}

void ElapsedTimeFrame::stop()
{
    refresh();
    // With "N", later ticks do nothing.
    TimingFlag = QStringLiteral("N");
}

void ElapsedTimeFrame::tick()
{
    // Only while started; a tick after stop changes nothing.
    if (TimingFlag == QLatin1String("Y"))
        refresh();
}

} // namespace dbmaint::framework
