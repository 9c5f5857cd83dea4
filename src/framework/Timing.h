#pragma once

#include <QDateTime>
#include <QString>

namespace dbmaint::framework {

// `text` preceded (PadLeft) or followed (PadRight) by as many pad characters
// as make it `totalLength` long; longer texts are returned as they are.
QString PadLeft(const QString& text, int totalLength, const QString& padCharacter);
QString PadRight(const QString& text, int totalLength, const QString& padCharacter);

// Stamps as the elapsed-time frame keeps them.
QString startStamp(const QDateTime& at); // "dd/MM/yyyy HH:mm:ss"
QString presentStamp(const QDateTime& at); // "dd/MM/yy HH:mm:ss"
QString clockTime(const QDateTime& at); // "HH : mm : ss"

// The time between two stamps as "HH : MM : SS", whole days left out; "" when
// the end is not after the start (or a stamp cannot be read).
QString ElapsedTime(const QString& start, const QString& end);

// The clock text of the footers: "dd-MMM-yyyy   HH:mm:ss   Ddd".
QString clockText(const QDateTime& at);

} // namespace dbmaint::framework
