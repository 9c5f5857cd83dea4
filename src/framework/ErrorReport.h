#pragma once

#include <QDateTime>
#include <QString>

class QWidget;

namespace dbmaint::framework {

// The one error message of every handler's trap: "Error: ", the description,
// " occurred in " + procedure + " of " + form, "Contact software vendor."
// (critical icon, OK, the program's title). Number and time are not shown.
void ShowErrorReport(QWidget* parent, const QString& number, const QString& description, const QString& formName,
    const QString& procedureName, const QDateTime& when = {}, const QString& extra = {});

// The text of that message.
QString errorReportText(const QString& description, const QString& formName, const QString& procedureName);

} // namespace dbmaint::framework
