/*
 * Supplies what the password forms accept: a fixed password for each kind and a code computed from
 * the current hour, all stored in the globals. passwordAccepted refills them before each check, so
 * the code compared is the present hour's.
 */
#include "framework/Passwords.h"

#include "app/Globals.h"
#include "common/platform/Clock.h"

namespace dbmaint::framework {

namespace {
constexpr qint64 kMultiplier = 4729;
}

QString dailyCode(const QDateTime& at)
{
    const qint64 year = at.date().year(), month = at.date().month(), day = at.date().day();
    const qint64 hour = at.time().hour();
    return QString::number((year + month) * (day * kMultiplier) + hour * kMultiplier);
}

void FillPasswords()
{
    auto& g = app::globals();
    g.gPassword1 = QStringLiteral("7254kord");
    g.gPassword2 = QStringLiteral("kkvv");
    g.gDailyCode = dailyCode(platform::now());
}

bool passwordAccepted(PasswordKind kind, const QString& typed)
{
    FillPasswords();
    const auto& g = app::globals();
    return typed == g.gDailyCode || typed == (kind == PasswordKind::First ? g.gPassword1 : g.gPassword2);
}

} // namespace dbmaint::framework
