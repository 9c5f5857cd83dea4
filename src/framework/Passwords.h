#pragma once

#include <QDateTime>
#include <QString>

namespace dbmaint::framework {

// The hourly access code: (year + month) x (day x M) + hour x M.
QString dailyCode(const QDateTime& at);

// Sets gPassword1, gPassword2 and gDailyCode (from the present hour).
void FillPasswords();

enum class PasswordKind {
    First, // frmPassword: the first password or the daily code
    Second, // frmpassword1: the second password or the daily code
};

// Whether `typed` (exactly as typed) opens the gate of that form, now.
bool passwordAccepted(PasswordKind kind, const QString& typed);

} // namespace dbmaint::framework
