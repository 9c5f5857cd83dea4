/*
 * Shows a fixed-size "Please Wait... Loading" splash above other windows, kept as one shared
 * instance in a function-local QPointer. instance() creates it on first use, unload() closes it,
 * schedules its deletion and clears the pointer, and loaded() reports whether one exists; a
 * QPointer goes null when its widget is destroyed, so a splash deleted elsewhere also counts as
 * unloaded.
 */
#include "app/frmLoading.h"

#include "framework/FormChrome.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>

namespace dbmaint::app {

namespace {
QPointer<frmLoading>& current()
{
    static QPointer<frmLoading> form;
    return form;
}
} // namespace

frmLoading::frmLoading(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmLoading"));
    setWindowTitle(QStringLiteral("DBMAINT"));
    setFixedSize(420, 140);
    framework::setColors(this, framework::ChromeStyle::BandBack);
    lblLoading = new QLabel(QStringLiteral("Please Wait... Loading"), this);
    lblLoading->setObjectName(QStringLiteral("lblLoading"));
    lblLoading->setGeometry(10, 10, 400, 120);
    lblLoading->setAlignment(Qt::AlignCenter);
    QFont f = framework::ChromeStyle::companyFont();
    f.setPointSize(18);
    lblLoading->setFont(f);
    // Centers the window in the screen's usable area; with no screen the window keeps the position
    // Qt gives it.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

frmLoading* frmLoading::instance()
{
    if (!current())
        current() = new frmLoading;
    return current();
}

void frmLoading::unload()
{
    if (current()) {
        current()->close();
        current()->deleteLater();
        current() = nullptr;
    }
}

bool frmLoading::loaded()
{
    return !current().isNull();
}

} // namespace dbmaint::app
