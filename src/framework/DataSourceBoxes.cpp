/*
 * Lays out the data source block's labels and read-only boxes on the design grid and hands them to
 * the selection as its SelectionControls. It also runs the backup, check and question that forms
 * put before a change only a backup can undo.
 */
#include "framework/DataSourceBoxes.h"

#include "app/Globals.h"
#include "framework/Dialogs.h"
#include "procedures/Backup.h"

#include <QComboBox>
#include <QLineEdit>

namespace dbmaint::framework {

double DataSourceBoxes::create(ControlFactory& make, QWidget* parent, double left, double top)
{
    // Four columns: labels at left, boxes 4200 in, second labels at 12600, their boxes at 16200;
    // left 500 gives boxes at 4700 and 16700 and the second labels at 13100.
    const double box = left + 4200, right = left + 12600, rightBox = left + 16200;
    const auto label = [&](const char* name, const QString& text, double l, double t) {
        make.label(parent, name, text, l, t, 3900, 420);
    };
    label("lblSelectDSN", QStringLiteral("Select DSN "), left, top);
    cboDatasource = make.combo(parent, "cboDatasource", box, top, 7800, 420);
    label("lblDatabase", QStringLiteral("DATABASE"), right, top);
    // The last argument locks every box but the DSN list: they only show what a selection read.
    txtDatabase = make.textBox(parent, "txtDatabase", rightBox, top, 7000, 420, true);
    top += 600;
    label("lblSQLServer", QStringLiteral("SQL SERVER"), left, top);
    txtSQLServer = make.textBox(parent, "txtSQLServer", box, top, 7800, 420, true);
    label("lblServerName", QStringLiteral("SERVER NAME"), right, top);
    txtServerName = make.textBox(parent, "txtServerName", rightBox, top, 7000, 420, true);
    top += 600;
    label("lblCompName", QStringLiteral("Computer Name"), left, top);
    txtCompName = make.textBox(parent, "txtCompName", box, top, 7800, 420, true);
    top += 600;
    label("lblMDF", QStringLiteral("MDF File Path"), left, top);
    txtMDFFileName = make.textBox(parent, "txtMDFFileName", box, top, 4000, 420, true);
    // The file name box is 4000 wide and the path starts 4200 after it, leaving a 200-unit gap.
    txtMDFPath = make.textBox(parent, "txtMDFPath", box + 4200, top, 14600, 420, true);
    top += 600;
    label("lblLDF", QStringLiteral("LDF File Path"), left, top);
    txtLDFFileName = make.textBox(parent, "txtLDFFileName", box, top, 4000, 420, true);
    txtLDFPath = make.textBox(parent, "txtLDFPath", box + 4200, top, 14600, 420, true);
    // Five rows 600 apart: from top 1000 the rows sit at 1000 to 3400 and 4000 is returned.
    return top + 600;
}

SelectionControls DataSourceBoxes::controls(QLabel* notes, QWidget* actionButton) const
{
    // Order follows SelectionControls' fields: notes fills lblNotes and the action button the last
    // slot.
    return {cboDatasource, notes, txtDatabase, txtSQLServer, txtServerName, txtMDFPath, txtMDFFileName, txtLDFPath,
        txtLDFFileName, actionButton};
}

std::optional<QString> verifiedBackup(
    QWidget* form, db::Connection& connection, const QString& folder, const QString& database)
{
    // The database name is passed both as the database and as the backup's name; issuedAt goes to
    // the history check.
    const procedures::BackupIssued issued = procedures::sub_Backup(connection, folder, database, database);
    if (!procedures::sub_VerifyBackup(connection, database, issued.issuedAt)) {
        MsgBox(form, QStringLiteral("BackUp Failed, cannot Proceed "), Icon::Critical);
        return std::nullopt;
    }
    // Yes is the default button, so Return proceeds.
    if (Ask(form, QStringLiteral("BackUp Comleted SuccessFully,Proceed ?"), Buttons::YesNo, Icon::Information,
            Answer::Yes)
        != Answer::Yes)
        return std::nullopt;
    return issued.fileName;
}

} // namespace dbmaint::framework
