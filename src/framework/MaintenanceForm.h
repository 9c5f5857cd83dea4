#pragma once

#include "common/db/Connection.h"
#include "framework/DataSourceSelection.h"
#include "framework/FormBase.h"
#include "procedures/Reporter.h"

#include <QPointer>

#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace dbmaint::framework {

// What every form that works on a database shares: the data source
// selection, the elapsed-time frame and its timer, the progress bar with its
// Cancel, the reporter that long operations write to, the refusal when no
// connection is open, the one program-wide instance, and bind(): the only way
// a control reaches its handler, through the one error trap.
class MaintenanceForm : public FormBase {
    Q_OBJECT

public:
    MaintenanceForm(const QString& name, const QString& caption, QWidget* parent = nullptr);
    ~MaintenanceForm() override;

    // The form's start-up (chrome, lists, defaults).
    virtual void Form_Load() = 0;

    // The program-wide instance of form F: created and loaded on first use,
    // then shown modeless and raised.
    template <typename F> static F* open(QWidget* parent = nullptr)
    {
        static QPointer<F> instance;
        if (!instance) {
            instance = new F(parent);
            instance->setAttribute(Qt::WA_DeleteOnClose);
            F* form = instance;
            form->trapped(QStringLiteral("Form_Load"), [form] { form->Form_Load(); });
        }
        if (instance) {
            instance->show();
            instance->raise();
            instance->activateWindow();
        }
        return instance;
    }

    // Whether a handler of any form is running (one operation at a time).
    static bool operationRunning();

    // The form's open connection; refuses (Refusal) when there is none.
    db::Connection& requireConnection();

    // The reporter that writes this form's labels, log and progress.
    procedures::Reporter& reporter();

    DataSourceSelection* selection = nullptr;
    ElapsedTimeFrame timing;
    QTimer* Timer1 = nullptr;
    QProgressBar* prgWork = nullptr;
    QPushButton* cmdCancelWork = nullptr;

    // Closes the form once the running handler has ended (the exit buttons).
    void unload();

    // Runs `handler` under the error trap, reported under `name`; true when
    // it ran to its end.
    bool trapped(const QString& name, const std::function<void()>& handler);

protected:
    // Connects the button's click to the handler, under the trap.
    void bind(QAbstractButton* button, const char* name, std::function<void()> handler);
    // The same for any signal of any control.
    template <typename Sender, typename Signal>
    void bind(Sender* sender, Signal signal, const char* name, std::function<void()> handler)
    {
        connect(sender, signal, this, [this, name, handler] { runHandler(QLatin1String(name), handler); });
    }
    // Runs a handler as a user's action: ignored while another runs.
    void runHandler(const QString& name, const std::function<void()>& handler);

    // A DownLoad button's click: asked first ("Do You Want To DownLoad
    // Files ?"), then the button red and off while `transfer` runs with the
    // form's texts in its footer line, green when the files came, the time
    // taken shown. True when they came.
    bool downloadButton(QPushButton* button, const std::function<bool()>& transfer);

    // The data source selection of this form, with its variant.
    DataSourceSelection* makeSelection(const SelectionVariant& variant, const SelectionControls& controls);
    // The progress bar and its Cancel, at a place of the design grid.
    void makeProgress(QWidget* parent, double left, double top, double width);
    // Where the reporter writes: the status label (default lblNotes), the
    // object label, the information log.
    QLabel* statusLabel = nullptr;
    QLabel* objectLabel = nullptr;
    std::function<void(const QString&)> logSink;

    // What the form does when its trap caught an error in `handler`: before
    // the report (write a log), and after it (reset its fields).
    virtual void beforeErrorReport(const QString& /*handler*/) { }
    virtual void resetAfterError(const QString& /*handler*/) { }
    virtual void Timer1_Timer();
    void closeEvent(QCloseEvent* event) override;

private:
    class FormReporter;
    std::unique_ptr<FormReporter> reporter_;
    bool cancelRequested_ = false;
    friend class FormReporter;
};

// The hourglass for the life of the object.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace dbmaint::framework
