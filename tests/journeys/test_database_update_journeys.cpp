// The database update form as a user meets it: from the main menu, behind
// its password; the download, the update of the chosen database, and the
// four data repairs.
#include "JourneyFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace dbmaint::framework;
using journey::click;
using journey::control;

namespace {

// Fixture for the update form. Each test queues answers, passwords or folders in the inherited
// `dialogs` just before the click that needs them, then reads `asked` to see what the program
// showed.
class DatabaseUpdateJourney : public journey::JourneyTest {
protected:
    // The form opened from the main menu, its password given, ZINST picked.
    QWidget* openOnZinst(journey::Program& program)
    {
        QWidget* main = program.main();
        click(main, "cmdCommon");
        // The list takes the focus as the form opens, and asks the password.
        dialogs.passwords = {true};
        // The password queued just above is used up while the form opens, because the list takes
        // the focus and asks for it.
        click(main, "cmdupddata");
        QWidget* form = journey::window("frmDataBaseUpdate");
        // A null return lets the caller fail with ASSERT_NE. A GoogleTest ASSERT cannot be used
        // here, since this function returns a pointer.
        if (!form)
            return nullptr;
        // The first recorded dialog is the password prompt, identified by the text frmpassword1.
        EXPECT_EQ(dialogs.asked.front().message.text, "frmpassword1");
        journey::pick(control<QComboBox>(form, "cboDatasource"), "ZINST");
        EXPECT_EQ(control<QLineEdit>(form, "txtDatabase")->text(), "ZINST");
        // Clears the dialogs raised while opening and picking, so each test sees only those its
        // own clicks raise.
        dialogs.clear();
        return form;
    }
    // Goes through journey::connect on every call and returns the query's result as text, for
    // example a row count such as "120".
    QString zinst(const QString& sql) { return journey::scalar(*journey::connect("ZINST"), sql); }
};

} // namespace

TEST_F(DatabaseUpdateJourney, DownloadThenUpdateRebuildsTheChosenDatabase)
{
    journey::freshCustomer(120);
    // Row counts are taken before the form opens. After the update they must match, which shows
    // the rebuild carried every row over.
    const QString parties = zinst("SELECT count(*) FROM PartyMaster"), sales = zinst("SELECT count(*) FROM SaleMast");
    QTemporaryDir folder;
    journey::Program program;
    QWidget* form = openOnZinst(program);
    ASSERT_NE(form, nullptr);
    // The exact text has two spaces. It is what the box shows before anything has been downloaded.
    EXPECT_EQ(control<QLineEdit>(form, "txtTable")->text(), "Not  found...");

    // One Yes answers the download's confirmation.
    dialogs.answers = {Answer::Yes};
    click(form, "cmdDownLoad");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Over...");
    EXPECT_NE(control<QLineEdit>(form, "txtTable")->text(), "Not  found...");

    // The preview says what the update would do, and that it wants a folder first.
    click(form, "cmdPreview");
    const QString preview = dialogs.last().message.text;
    // The preview refuses because no backup folder is chosen yet. The text, typos included, must
    // match character for character.
    EXPECT_TRUE(preview.startsWith("The update would not run:\r\nSelect Back Drive ant Path \r\n"))
        << preview.toStdString();
    EXPECT_TRUE(preview.contains("read by the server without running: ")) << preview.toStdString();
    EXPECT_TRUE(preview.contains("The whole preview is in " + env().tool + "/Preview-")) << preview.toStdString();
    // The preview left the schema alone: ItemMaster still has OldCode, and only the real update
    // below removes it.
    EXPECT_EQ(journey::zinstColumns("ItemMaster", "OldCode"), "1");
    dialogs.clear();

    // Without a folder the update is refused, even with the backup skipped.
    control<QCheckBox>(form, "ChkSkip")->click();
    // ChkSkip is checked at this point, yet the update is still refused for lack of a folder.
    click(form, "cmdupdate");
    EXPECT_EQ(dialogs.last().message.text, "Select Back Drive ant Path ");
    // Unchecked again, so the update below makes the backup that is counted at the end.
    control<QCheckBox>(form, "ChkSkip")->click();
    dialogs.folders = {folder.path()};
    click(form, "cmdnewpath");
    // The label shows the absolute path of the chosen folder with a trailing slash.
    EXPECT_EQ(control<QLabel>(form, "Label4")->text(), "BackUp Path " + QDir(folder.path()).absolutePath() + "/");
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    // One Yes is queued, and exactly one dialog is expected: the confirmation titled ZEPHRA!!.
    click(form, "cmdupdate");
    EXPECT_EQ(dialogs.asked.front().message.title, "ZEPHRA!!");
    EXPECT_EQ(dialogs.asked.size(), 1u) << dialogs.texts().join("\n").toStdString();
    EXPECT_EQ(control<QLabel>(form, "Lblstatus")->text(), "Over....");
    EXPECT_EQ(control<QLabel>(form, "LblObject")->text(), "Database UPDATE");
    EXPECT_TRUE(control(form, "lblNew")->isVisible());
    EXPECT_TRUE(journey::reachable(control(form, "cmdexit")));
    EXPECT_FALSE(control(form, "cmdupdate")->isEnabled());
    journey::picture(form, "frmDataBaseUpdate");

    EXPECT_EQ(journey::zinstColumns("ItemMaster", "OldCode"), "0");
    EXPECT_EQ(journey::zinstColumns("PartyMaster", "Email"), "1");
    EXPECT_EQ(zinst("SELECT count(*) FROM PartyMaster"), parties);
    EXPECT_EQ(zinst("SELECT count(*) FROM SaleMast"), sales);
    EXPECT_EQ(zinst("SELECT CurrentDBVersion FROM GlobalSetting"), "1.0000"); // versions are the install's
    // Exactly one ZINST file in the chosen folder is the backup made before the rebuild.
    EXPECT_EQ(QDir(folder.path()).entryList({"ZINST*"}, QDir::Files).size(), 1); // the backup
}

TEST_F(DatabaseUpdateJourney, EachRepairChangesExactlyItsRowsAndAFailedOneNothing)
{
    journey::freshCustomer(1);
    auto c = journey::connect("ZINST");
    // Each table is emptied, then seeded so that every repair has rows to change and rows to
    // leave. Two Collection rows on R1 add up to 150. R9 has no collection. Only the PurDetails
    // row with IDNumber X and rate 0 should take ItemMaster's rate of 12. Einvoice bill 10 has a
    // blank InvType.
    for (const char* sql : {"DELETE FROM PartyMaster", "DELETE FROM SaleMast", "DELETE FROM Collection",
             "DELETE FROM ChequeReturn", "DELETE FROM ItemMaster", "DELETE FROM PurDetails", "DELETE FROM Einvoice",
             "INSERT INTO SaleMast (CoID, WorkYear, BillNo, PartyCode, PartyID, SaleType) VALUES "
             "('C1', '2024-2025', 10, 'P1', '*P1', 'W')",
             "INSERT INTO SaleMast (CoID, WorkYear, BillNo, PartyCode, PartyID, SaleType) VALUES "
             "('C1', '2024-2025', 11, 'P2', '  +P2', '')",
             "INSERT INTO SaleMast (CoID, WorkYear, BillNo, PartyCode, PartyID, SaleType) VALUES "
             "('C1', '2024-2025', 12, 'P3', 'X3', 'R')",
             "INSERT INTO Collection (CoID, WorkYear, IDNumber, BillNo, DebtorAmt) VALUES ('C1', '2024-2025', 'R1', "
             "10, 100)",
             "INSERT INTO Collection (CoID, WorkYear, IDNumber, BillNo, DebtorAmt) VALUES ('C1', '2024-2025', 'R1', "
             "10, 50)",
             "INSERT INTO ChequeReturn (CoID, WorkYear, RefIDNumber, PartyCode, DebitAmt) VALUES ('C1', '2024-2025', "
             "'R1', '', 0)",
             "INSERT INTO ChequeReturn (CoID, WorkYear, RefIDNumber, PartyCode, DebitAmt) VALUES ('C1', '2024-2025', "
             "'R9', '', 0)",
             "INSERT INTO ItemMaster (CoID, WorkYear, ItemCode, UsualRatePer) VALUES ('C1', '2024-2025', 'I1', 12)",
             "INSERT INTO PurDetails (CoID, WorkYear, IDNumber, ItemCode, ItemRatePer) VALUES ('C1', '2024-2025', 'X', "
             "'I1', 0)",
             "INSERT INTO PurDetails (CoID, WorkYear, IDNumber, ItemCode, ItemRatePer) VALUES ('C1', '2024-2025', '', "
             "'I1', 0)",
             "INSERT INTO PurDetails (CoID, WorkYear, IDNumber, ItemCode, ItemRatePer) VALUES ('C1', '2024-2025', 'Y', "
             "'I1', 5)",
             "INSERT INTO Einvoice (CoID, WorkYear, BillNo, InvType) VALUES ('C1', '2024-2025', 10, '')",
             "INSERT INTO Einvoice (CoID, WorkYear, BillNo, InvType) VALUES ('C1', '2024-2025', 11, 'B')",
             "INSERT INTO PartyMaster (CoID, PartyCode, PartyType, MarketType) VALUES ('C1', 'P1', '', '')",
             "INSERT INTO PartyMaster (CoID, PartyCode, PartyType, MarketType) VALUES ('C1', 'P2', '', '')",
             "INSERT INTO PartyMaster (CoID, PartyCode, PartyType, MarketType) VALUES ('C1', 'P3', NULL, 'Q')",
             "INSERT INTO PartyMaster (CoID, PartyCode, PartyType, MarketType) VALUES ('C1', 'P4', '', '')"})
        c->Execute(sql);
    // Renders PartyMaster as "code:type:market" joined by spaces, with a NULL PartyType shown as
    // null. Before any repair, P3 reads P3:null:Q.
    const auto parties = [&] {
        QStringList out;
        dbmaint::db::Recordset rs;
        rs.Open("SELECT PartyCode, ISNULL(PartyType, 'null'), MarketType FROM PartyMaster ORDER BY PartyCode", *c);
        for (; !rs.Eof(); rs.MoveNext())
            out << rs.Fields(0).Value.toString() + ":" + rs.Fields(1).Value.toString() + ":"
                    + rs.Fields(2).Value.toString();
        return out.join(" ");
    };

    journey::Program program;
    QWidget* main = program.main();
    click(main, "cmdCommon");
    dialogs.passwords = {true};
    click(main, "cmdupddata");
    // The form is opened by hand, not through openOnZinst, because the first check needs it with
    // no data source chosen.
    QWidget* form = journey::window("frmDataBaseUpdate");
    ASSERT_NE(form, nullptr);
    // With no data source in the box: refused.
    journey::type(form, "cboDatasource", "");
    // Emptying the box and pressing Delete leaves no DSN selected, so no connection is open.
    journey::key(control(form, "cboDatasource"), Qt::Key_Delete);
    click(form, "cmdUpdLocal");
    EXPECT_EQ(dialogs.last().message.text, "No database connection is open: pick a DSN first.");
    dialogs.clear();
    journey::pick(control<QComboBox>(form, "cboDatasource"), "ZINST");
    // Drops the dialogs raised by the pick itself.
    dialogs.clear();

    // A repair that fails half-way keeps nothing: its third statement finds no rate basis.
    c->Execute("ALTER TABLE ItemMaster DROP COLUMN ItemCode");
    // With ItemMaster.ItemCode dropped, the repair's third statement, which reads rates from
    // ItemMaster, fails after the two ChequeReturn statements have run.
    click(form, "cmdChequeReturn");
    EXPECT_TRUE(dialogs.last().message.text.contains("occurred in cmdChequeReturn_Click of frmDataBaseUpdate"));
    EXPECT_TRUE(dialogs.last().message.text.contains("Update PurDetails SET ItemRatePer"));
    // Both ChequeReturn rows still have a blank PartyCode, so the statements that ran before the
    // failure were not kept.
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM ChequeReturn WHERE PartyCode = ''"), "2");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), QString());
    c->Execute("ALTER TABLE ItemMaster ADD ItemCode nvarchar(20) NULL");
    // Restores the column and gives the single ItemMaster row the code I1 again, so the retry can
    // match PurDetails.
    c->Execute("UPDATE ItemMaster SET ItemCode = 'I1'");

    dialogs.clear();
    click(form, "cmdChequeReturn");
    // The four counts are: R1's party, R1's debit, the PurDetails row X, and Einvoice bill 10. The
    // last has no line of its own in the message.
    EXPECT_EQ(dialogs.last().message.text,
        "PartyCode Updated in ChequeReturn From SaleMast\r\nDebit Amount Updated in ChequeReturn\r\nItemRatePer "
        "Updated "
        "in PurDetails\r\n\r\nRows changed: 1, 1, 1, 1");
    EXPECT_EQ(journey::scalar(*c, "SELECT PartyCode FROM ChequeReturn WHERE RefIDNumber = 'R1'"), "P1");
    // The debit is the sum of R1's two collections, 100 + 50.
    EXPECT_EQ(journey::scalar(*c, "SELECT DebitAmt FROM ChequeReturn WHERE RefIDNumber = 'R1'"), "150.00");
    // R9 has no collection to lead to a sale, so its party stays blank.
    EXPECT_EQ(journey::scalar(*c, "SELECT PartyCode FROM ChequeReturn WHERE RefIDNumber = 'R9'"), "");
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM PurDetails WHERE ItemRatePer = 12"), "1");
    // The row with a blank IDNumber stays at 0, and row Y keeps its 5.
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM PurDetails WHERE ItemRatePer = 0 AND IDNumber = ''"), "1");
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM Einvoice WHERE InvType = 'S'"), "1");

    click(form, "cmdUpdLMO");
    // SaleType is copied to PartyType for P1 (W) and P3 (NULL becomes R), so 2 rows change. P2's
    // sale type is blank and P4 has no sale.
    EXPECT_EQ(dialogs.last().message.text, "Sales Type Updated From SaleMast\r\n\r\nRows changed: 2");
    EXPECT_EQ(parties(), "P1:W: P2:: P3:R:Q P4::");
    click(form, "cmdUpdLocal");
    // The blank types left, P2 and P4, become L, so 2 rows change.
    EXPECT_EQ(dialogs.last().message.text, "Sales Type Moved to 'L' for Blank Party\r\n\r\nRows changed: 2");
    EXPECT_EQ(parties(), "P1:W: P2:L: P3:R:Q P4:L:");
    click(form, "cmdUpdMarketType");
    // The marker is the first non-space character of PartyID. '*P1' gives *, and '  +P2' gives +
    // despite its leading spaces. 'X3' has no marker, so P3 keeps Q.
    EXPECT_EQ(dialogs.last().message.text, "Bazar Indicator Updated in Customer MAster\r\n\r\nRows changed: 2");
    EXPECT_EQ(parties(), "P1:W:* P2:L:+ P3:R:Q P4:L:");
}
