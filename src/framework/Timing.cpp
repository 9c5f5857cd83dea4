/*
 * Writes and reads back the stamps of the elapsed-time display. Stamps are kept as text, parsed
 * again by readStamp, and their difference is split by ElapsedTime into hours, minutes and seconds
 * padded with PadLeft.
 */
#include "framework/Timing.h"

#include <QLocale>
#include <QRegularExpression>

namespace dbmaint::framework {

QString PadLeft(const QString& text, int totalLength, const QString& padCharacter)
{
    // Only the first character of padCharacter is used: PadLeft("7", 3, "ab") gives "aa7". An
    // empty pad, or a text already long enough, comes back unchanged.
    if (padCharacter.isEmpty() || text.size() >= totalLength)
        return text;
    return padCharacter.left(1).repeated(totalLength - text.size()) + text;
}

QString PadRight(const QString& text, int totalLength, const QString& padCharacter)
{
    if (padCharacter.isEmpty() || text.size() >= totalLength)
        return text;
    return text + padCharacter.left(1).repeated(totalLength - text.size());
}

QString startStamp(const QDateTime& at)
{
    return at.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString presentStamp(const QDateTime& at)
{
    return at.toString(QStringLiteral("dd/MM/yy HH:mm:ss"));
}

QString clockTime(const QDateTime& at)
{
    return at.toString(QStringLiteral("HH : mm : ss"));
}

namespace {

// "DD/MM/YYYY HH:mm:ss" or with a two-digit year (00-29: 2000s, 30-99: 1900s).
QDateTime readStamp(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{2}|\\d{4})\\s+(\\d{1,2}):(\\d{2}):(\\d{2})\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    int year = m.captured(3).toInt();
    // Two-digit years are placed by a window: "29" becomes 2029 and "30" becomes 1930.
    if (m.captured(3).size() == 2)
        year += year < 30 ? 2000 : 1900;
    // Out-of-range parts, such as month 13, make an invalid QDateTime, which ElapsedTime treats as
    // an unreadable stamp and answers with "".
    return QDateTime(QDate(year, m.captured(2).toInt(), m.captured(1).toInt()),
        QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
}

} // namespace

QString ElapsedTime(const QString& start, const QString& end)
{
    const QDateTime a = readStamp(start), b = readStamp(end);
    if (!a.isValid() || !b.isValid())
        return {};
    qint64 seconds = a.secsTo(b);
    if (seconds <= 0)
        return {};
    // Whole days are dropped: 93784 seconds (1 day, 2 h, 3 min, 4 s) leaves 7384, shown as "02 :
    // 03 : 04".
    seconds %= 86400;
    const qint64 hours = seconds / 3600, minutes = seconds % 3600 / 60;
    const qint64 rest = seconds % 60;
    const QString zero = QStringLiteral("0");
    return PadLeft(QString::number(hours), 2, zero) + QStringLiteral(" : ") + PadLeft(QString::number(minutes), 2, zero)
        + QStringLiteral(" : ") + PadLeft(QString::number(rest), 2, zero);
}

QString clockText(const QDateTime& at)
{
    // The C locale keeps month and day names in English whatever the system locale is.
    const QLocale c = QLocale::c();
    return c.toString(at, QStringLiteral("dd-MMM-yyyy   HH:mm:ss")) + QStringLiteral("   ")
        + c.toString(at.date(), QStringLiteral("ddd"));
}

} // namespace dbmaint::framework
