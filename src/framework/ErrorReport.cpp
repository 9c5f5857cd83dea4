/*
 * Builds the error text from description, procedure and form, with CR-LF breaks, and shows it in a
 * critical box.
 */
#include "framework/ErrorReport.h"

#include "framework/Dialogs.h"

namespace dbmaint::framework {

QString errorReportText(const QString& description, const QString& formName, const QString& procedureName)
{
    // "Timeout", "cboDatasource_Click", "frmX" give: "Error: ", "Timeout", " occurred in
    // cboDatasource_Click of frmX", "Contact software vendor.".
    return QStringLiteral("Error: ") + QStringLiteral("\r\n") + description + QStringLiteral("\r\n")
        + QStringLiteral(" occurred in ") + procedureName + QStringLiteral(" of ") + formName + QStringLiteral("\r\n")
        + QStringLiteral("Contact software vendor.");
}

void ShowErrorReport(QWidget* parent, const QString&, const QString& description, const QString& formName,
    const QString& procedureName, const QDateTime&, const QString&)
{
    MsgBox(parent, errorReportText(description, formName, procedureName), Icon::Critical);
}

} // namespace dbmaint::framework
