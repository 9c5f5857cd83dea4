/*
 * Runs every database form's actions one at a time through an error trap and routes procedure
 * output to the form's controls. A program-wide running flag and a pointer to the running form
 * guard each bound handler. trapped() turns exceptions into a message box or an error report.
 * FormReporter writes the labels, log sink, progress bar and Cancel button. Handlers run
 * synchronously, and progress() pumps the event loop: that is how Cancel clicks and repaints
 * arrive mid-run, and why closeEvent refuses to close the running form.
 */
#include "framework/MaintenanceForm.h"

#include "common/Error.h"
#include "framework/Dialogs.h"
#include "framework/ErrorReport.h"
#include "framework/FormChrome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace dbmaint::framework {

namespace {
// The form whose handler is running, if any.
QPointer<QWidget>& runningForm()
{
    // Function-local statics are shared by every form in the program.
    static QPointer<QWidget> form;
    return form;
}
bool& anyRunning()
{
    static bool running = false;
    return running;
}
} // namespace

class MaintenanceForm::FormReporter : public procedures::Reporter {
public:
    explicit FormReporter(MaintenanceForm& form)
        : form_(form)
    {
    }
    void status(const QString& text) override
    {
        // Status text goes to statusLabel, or to lblNotes when none is set. With neither, it is
        // dropped.
        if (QLabel* l = form_.statusLabel ? form_.statusLabel : form_.lblNotes)
            showNow(l, text);
    }
    void step(const QString& text) override
    {
        if (form_.objectLabel)
            showNow(form_.objectLabel, text);
    }
    void log(const QString& text) override
    {
        if (form_.logSink)
            form_.logSink(text);
    }
    bool confirm(const QString& question, const QString& title) override
    {
        // The default button is No, so only an explicit Yes confirms.
        return Ask(&form_, question, Buttons::YesNo, Icon::Question, Answer::No, title) == Answer::Yes;
    }
    void tell(const QString& text, bool critical) override
    {
        MsgBox(&form_, text, critical ? Icon::Critical : Icon::Information);
    }
    void progress(qint64 done, qint64 total) override
    {
        if (form_.prgWork) {
            // The bar counts in thousandths, so that sizes past int fit.
            form_.prgWork->setRange(0, total > 0 ? 1000 : 0);
            // done is clamped to total. For example, 3e9 of 6e9 bytes gives 500 of 1000. A total
            // of 0 gives a 0..0 range, which QProgressBar shows as busy.
            form_.prgWork->setValue(total > 0 ? int(std::min<qint64>(done, total) * 1000 / total) : 0);
            form_.prgWork->setVisible(true);
        }
        if (form_.cmdCancelWork)
            form_.cmdCancelWork->setVisible(true);
        // Every progress call pumps events, so Cancel and other clicks are handled during the
        // work.
        letEventsRun();
    }
    // The flag is set by the Cancel button and cleared at the start of each runHandler.
    bool cancelled() override { return form_.cancelRequested_; }
    void letEventsRun() override { QApplication::processEvents(); }

private:
    static void showNow(QLabel* label, const QString& text)
    {
        label->setText(text);
        // Repaints immediately because the running handler holds the event loop.
        label->repaint();
    }
    MaintenanceForm& form_;
};

MaintenanceForm::MaintenanceForm(const QString& name, const QString& caption, QWidget* parent)
    : FormBase(name, caption, parent)
    , reporter_(std::make_unique<FormReporter>(*this))
{
    // The one-second timer drives the elapsed-time frame. It is created here but not started.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
}

MaintenanceForm::~MaintenanceForm() = default;

bool MaintenanceForm::operationRunning()
{
    return anyRunning();
}

procedures::Reporter& MaintenanceForm::reporter()
{
    return *reporter_;
}

db::Connection& MaintenanceForm::requireConnection()
{
    db::Connection* c = selection ? selection->connection() : nullptr;
    // A missing selection, a missing connection or a connection not in the open state all refuse
    // in the same way.
    if (!c || c->State() != db::adStateOpen)
        throw Refusal(QStringLiteral("No database connection is open: pick a DSN first."));
    return *c;
}

bool MaintenanceForm::downloadButton(QPushButton* button, const std::function<bool()>& transfer)
{
    // Any answer but Yes returns false before timing or recolouring the button.
    if (Ask(this, QStringLiteral("Do You Want To DownLoad Files ?"), Buttons::YesNo, Icon::Question, Answer::No)
        != Answer::Yes)
        return false;
    timing.start();
    setColors(button, QColor(255, 0, 0));
    button->setEnabled(false);
    // Puts back the caller's statusLabel on every exit from here, including an exception thrown by
    // transfer.
    struct Restore {
        MaintenanceForm* form;
        QLabel* label;
        ~Restore() { form->statusLabel = label; }
    } restore{this, statusLabel};
    statusLabel = lblNotes;
    const bool came = transfer();
    button->setEnabled(true);
    if (came)
        setColors(button, QColor(0, 255, 0));
    timing.stop();
    return came;
}

bool MaintenanceForm::trapped(const QString& name, const std::function<void()>& handler)
{
    const auto report = [&](const QString& number, const QString& description) {
        // Pops every stacked override cursor, since nested WaitCursors may still be alive. The
        // timer frame is stopped only if it was created.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        if (timing.txtStart)
            timing.stop();
        beforeErrorReport(name);
        ShowErrorReport(this, number, description, objectName(), name);
        resetAfterError(name);
    };
    try {
        handler();
        return true;
    } catch (const Refusal& e) {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        MsgBox(this, e.description(), Icon::Critical);
    } catch (const Error& e) {
        report(e.number(), e.description());
    } catch (const std::exception& e) {
        report(QString(), QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void MaintenanceForm::runHandler(const QString& name, const std::function<void()>& handler)
{
    // Because progress() pumps events, a click on any form during a run reaches here and is
    // dropped.
    if (anyRunning())
        return; // one operation at a time: a click meanwhile is not taken
    anyRunning() = true;
    runningForm() = this;
    cancelRequested_ = false;
    // The QPointer becomes null if the form is deleted during the handler, so no member is touched
    // afterwards.
    QPointer<MaintenanceForm> self(this);
    trapped(name, handler);
    anyRunning() = false;
    runningForm() = nullptr;
    if (!self)
        return;
    if (prgWork)
        prgWork->setVisible(false);
    if (cmdCancelWork)
        cmdCancelWork->setVisible(false);
}

void MaintenanceForm::bind(QAbstractButton* button, const char* name, std::function<void()> handler)
{
    bind(button, &QAbstractButton::clicked, name, std::move(handler));
}

DataSourceSelection* MaintenanceForm::makeSelection(const SelectionVariant& variant, const SelectionControls& controls)
{
    selection = new DataSourceSelection(this, variant, controls);
    return selection;
}

void MaintenanceForm::makeProgress(QWidget* parent, double left, double top, double width)
{
    prgWork = new QProgressBar(parent ? parent : this);
    prgWork->setObjectName(QStringLiteral("prgWork"));
    // The bar is 2600 units shorter than width, leaving room for a 2400-unit Cancel and a 200-unit
    // gap. With left 1000 and width 20000, the bar spans 1000–18400 and Cancel spans 18600–21000,
    // 50 units higher.
    placeDesign(prgWork, left, top, width - 2600, 400);
    prgWork->setVisible(false);
    cmdCancelWork
        = make.button(parent, "cmdCancelWork", QStringLiteral("Cancel"), left + width - 2400, top - 50, 2400, 500);
    cmdCancelWork->setVisible(false);
    // Not bound: it must work while a handler runs.
    connect(cmdCancelWork, &QPushButton::clicked, this, [this] { cancelRequested_ = true; });
}

void MaintenanceForm::unload()
{
    // Queued, the close runs after the handler returns to the event loop, once runningForm no
    // longer points here.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MaintenanceForm::Timer1_Timer()
{
    timing.tick();
}

void MaintenanceForm::closeEvent(QCloseEvent* event)
{
    if (runningForm() == this) {
        // Closing is refused while this form's own handler runs. Another form's running handler
        // does not block it.
        event->ignore(); // the operation ends first
        return;
    }
    // Form_Unload: the connection goes with the form.
    if (selection)
        selection->closeConnection();
    FormBase::closeEvent(event);
}

WaitCursor::WaitCursor()
{
    // Each WaitCursor pushes one override cursor and pops exactly one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace dbmaint::framework
