// The install as a user meets it: Download, then Install, on a generated
// customer database; and an install refused while another program uses it.
#include "JourneyFixture.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

using namespace dbmaint::framework;
using journey::click;
using journey::control;

namespace {

class InstallJourney : public journey::JourneyTest {
protected:
    void SetUp() override
    {
        // The base setup runs first, so env() and dialogs are ready before this fixture uses them.
        JourneyTest::SetUp();
        // What earlier installs left.
        for (const char* folder : {"/OLDEXE", "/AUTOBKUP"})
            QDir(env().product + folder).removeRecursively();
        // A generated customer database on ZINST. Its row counts are what the install must keep.
        journey::freshCustomer(150);
        // The vendor server now offers version 2 of both the database and the program.
        env().vendor->options().dbVersion = "2";
        env().vendor->options().appVersion = "2";
        QFile program(env().product + "/ZEPHRA09.EXE");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // A known content lets the tests recognise the copy kept in OLDEXE.
        program.write("the old program");
    }

    // Row counts per table, compared as a whole map before and after an install.
    QMap<QString, QString> counts()
    {
        QMap<QString, QString> out;
        auto c = journey::connect("ZINST");
        for (const char* t : {"PartyMaster", "ItemMaster", "SaleMast", "Collection", "Settings", "GlobalSetting"})
            out[t] = journey::scalar(*c, QString("SELECT count(*) FROM %1").arg(t));
        return out;
    }
    QString columns(const QString& table, const QString& column) { return journey::zinstColumns(table, column); }
    // The update logs in the tool folder. Tests expect none, or exactly one, after a single
    // install.
    QStringList updateLogs() { return QDir(env().tool).entryList({"UpdateLog-*.TXT"}, QDir::Files); }

    // The program on ZINST, with the new versions downloaded.
    QWidget* downloaded(journey::Program& program)
    {
        QWidget* main = program.main();
        journey::pick(control<QComboBox>(main, "cboDatasource"), "ZINST");
        EXPECT_EQ(control<QLineEdit>(main, "txtDatabase")->text(), "ZINST") << dialogs.texts().join("\n").toStdString();
        dialogs.answers = {Answer::Yes};
        // The download is confirmed with Yes. Its dialogs are then cleared, so tests see only the
        // install's own.
        click(main, "cmdDownloadAuto");
        dialogs.clear();
        return main;
    }
};

} // namespace

TEST_F(InstallJourney, DownloadThenInstallBringsVersionTwoWithEveryRow)
{
    const auto before = counts();
    ASSERT_EQ(columns("ItemMaster", "OldCode"), "1");
    journey::Program program;
    QWidget* main = downloaded(program);
    ASSERT_TRUE(journey::reachable(control(main, "cmdInstall")));
    // Ok is given to the install's confirmation. The confirmation's default button must be Cancel.
    dialogs.answers = {Answer::Ok};
    click(main, "cmdInstall");
    ASSERT_FALSE(dialogs.asked.empty());
    EXPECT_EQ(dialogs.asked.front().message.text,
        "Do You Want To Install Updates ?\r\n\r\nWarinig.....\r\nEnsure NO USER IS RUNNING APPLICATION");
    EXPECT_EQ(dialogs.asked.front().message.defaultButton, Answer::Cancel);
    // The confirmation is the only dialog a successful install raises.
    EXPECT_EQ(dialogs.asked.size(), 1u) << dialogs.texts().join("\n").toStdString();
    const QString log = control<QPlainTextEdit>(main, "txtInfo")->toPlainText();
    EXPECT_TRUE(log.contains(" Database UPDATE Completed")) << log.toStdString();

    // What the user sees: both versions up to date, in green.
    for (const char* box : {"txtCDBVers", "txtNewDBVers", "txtCAPPVer", "txtNewAppVers"})
        EXPECT_EQ(control<QLineEdit>(main, box)->palette().color(QPalette::Base), QColor(192, 255, 192)) << box;
    EXPECT_EQ(control<QLineEdit>(main, "txtCDBVers")->text(), "2.0000");
    EXPECT_EQ(control<QLineEdit>(main, "txtCAPPVer")->text(), "2.0000");
    EXPECT_FALSE(control(main, "cmdInstall")->isEnabled());
    journey::picture(main, "journey-frmmain-installed");

    // The customer database: version 2's schema with every row it had.
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(columns("ItemMaster", "OldCode"), "0");
    EXPECT_EQ(columns("PartyMaster", "Email"), "1");
    auto c = journey::connect("ZINST");
    // The new Email column exists, but no row has a value in it.
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM PartyMaster WHERE Email IS NOT NULL"), "0");
    EXPECT_EQ(journey::scalar(*c, "SELECT CurrentDBVersion FROM GlobalSetting"), "2.0000");
    EXPECT_EQ(journey::scalar(*c, "SELECT CurrentAppVersion FROM GlobalSetting"), "2.0000"); // carried over
    EXPECT_EQ(journey::scalar(*c, "SELECT ForceDBUpdate FROM GlobalSetting"), "N");

    // Beside it, the old database's files under the stamped names; the program
    // kept in OLDEXE; a backup; the update log with the whole log.
    const QStringList kept
        = QDir(env().local + "/DATA").entryList({"ZINST????????????.MDF", "ZINST????????????_LOG.LDF"});
    EXPECT_EQ(kept.size(), 2) << kept.join(",").toStdString();
    EXPECT_EQ(QDir(env().product + "/OLDEXE").entryList({"ZEPHRA09*.EXE"}).size(), 1);
    EXPECT_EQ(QDir(env().product + "/AUTOBKUP").entryList({"ZINST*"}).size(), 1);
    ASSERT_EQ(updateLogs().size(), 1);
    QFile file(env().tool + "/" + updateLogs().front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The log is decoded with the local 8-bit encoding.
    const QString written = QString::fromLocal8Bit(file.readAll());
    EXPECT_TRUE(written.contains(" Database New Version Updated"));
    EXPECT_TRUE(written.contains(" No User Found Using Database ..."));
    EXPECT_TRUE(written.contains(" Copied "));
}

namespace {

// What the preview must leave alone: the server's databases and files, every
// table's columns and rows, the data folder and the product folder.
QStringList untouched()
{
    auto c = journey::connect("ZINST");
    QStringList s;
    // Each row becomes its fields joined by '|'. Each query gives one string per row.
    const auto rows = [&](const QString& sql) {
        dbmaint::db::Recordset rs;
        rs.Open(sql, *c);
        QStringList out;
        for (; !rs.Eof(); rs.MoveNext()) {
            QStringList row;
            for (int i = 0; i < rs.FieldCount(); ++i)
                row << rs.Fields(i).Value.toString();
            out << row.join('|');
        }
        return out;
    };
    s << rows("SELECT name FROM sys.databases ORDER BY name");
    s << rows("SELECT name, physical_name FROM sys.master_files ORDER BY physical_name");
    s << rows("SELECT TABLE_NAME, COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS ORDER BY TABLE_NAME, ORDINAL_POSITION");
    for (const QString& t : rows("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE'"))
        s << t + "=" + journey::scalar(*c, "SELECT count(*) FROM " + t);
    // The server's own files (master keeps its sessions, as sysprocesses
    // does) and the tool's folder, where the preview is written, are only
    // counted; every other file keeps its size and time.
    const auto& e = odbc_fixture::environment();
    // Files starting with "mast" in any case, and the tool folder, are listed by name only. Every
    // other entry must keep its size and modification time to the millisecond.
    for (const QString& folder : {e.local + "/DATA", e.product})
        for (const QFileInfo& f :
            QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            s << (f.fileName().startsWith("mast", Qt::CaseInsensitive)
                        || f.absoluteFilePath() == QFileInfo(e.tool).absoluteFilePath()
                    ? f.fileName()
                    : f.fileName() + " " + QString::number(f.size()) + " "
                        + f.lastModified().toString(Qt::ISODateWithMs));
    return s;
}

} // namespace

TEST_F(InstallJourney, PreviewShowsThePlanAndChangesNothingThenTheInstallRuns)
{
    journey::Program program;
    QWidget* main = downloaded(program);
    // The snapshot is taken after the download, so only the preview's own effects are compared.
    const QStringList before = untouched();
    // The preview files already present, so the test can check that exactly one new one is
    // written.
    const QStringList previews = QDir(env().tool).entryList({"Preview-*.TXT"}, QDir::Files);
    ASSERT_TRUE(journey::reachable(control(main, "cmdPreview")));
    click(main, "cmdPreview");
    // The preview raises no dialog. It reports only in txtInfo.
    EXPECT_TRUE(dialogs.asked.empty()) << dialogs.texts().join("\n").toStdString();
    const QString log = control<QPlainTextEdit>(main, "txtInfo")->toPlainText();
    for (const char* expected :
        {"Preview of the update of ZINST", "Database version: present 1.0000, new 2.0000; updated: yes",
            "No User Found Using Database ...", "ZEPHRA09.ZIP holds ", "Checks before the update: passed",
            "the server read every batch without running it",
            "Copy plan: ", "not in the new table, left in the kept database: OldCode",
            "New tables, empty after the copy: PartyContacts", "ZINST is renamed ZINST", "The update would run.",
            " Preview written to "})
        EXPECT_TRUE(log.contains(expected)) << expected << "\n" << log.toStdString();
    EXPECT_EQ(control<QLabel>(main, "lblNotes")->text(), "Preview: the update would run");
    journey::picture(main, "journey-frmmain-preview");

    // Checking both directions makes the snapshots equal as sets. Order and duplicates are not
    // compared.
    const QStringList after = untouched();
    for (const QString& line : after)
        EXPECT_TRUE(before.contains(line)) << "new: " << line.toStdString();
    for (const QString& line : before)
        EXPECT_TRUE(after.contains(line)) << "gone: " << line.toStdString();
    const QStringList written = QDir(env().tool).entryList({"Preview-*.TXT"}, QDir::Files);
    ASSERT_EQ(written.size(), previews.size() + 1);
    // A preview writes no update log. Only an install does.
    EXPECT_TRUE(updateLogs().isEmpty());

    // The install that follows runs as it would have without the preview.
    dialogs.answers = {Answer::Ok};
    click(main, "cmdInstall");
    EXPECT_TRUE(control<QPlainTextEdit>(main, "txtInfo")->toPlainText().contains(" Database UPDATE Completed"));
    EXPECT_EQ(columns("ItemMaster", "OldCode"), "0");
}

TEST_F(InstallJourney, AnotherProgramInTheDatabaseStopsTheInstallAndIsNamed)
{
    journey::Program program;
    QWidget* main = downloaded(program);
    // A second open connection that names its application and workstation. The install must find
    // this session and report both names.
    auto other = std::make_unique<dbmaint::db::Connection>();
    other->ConnectionString = "DSN=ZINST;Trusted_connection=Yes;APP=Zephra09;WSID=FRONTDESK";
    other->Open();
    dialogs.answers = {Answer::Ok};
    click(main, "cmdInstall");
    const QString log = control<QPlainTextEdit>(main, "txtInfo")->toPlainText();
    EXPECT_TRUE(log.contains("Computer : FRONTDESK")) << log.toStdString();
    EXPECT_TRUE(log.contains("App Using : Zephra09"));
    EXPECT_TRUE(log.contains("Users Found Using Database Can not Install Updates"));
    // cmdInstall stays reachable after the refusal.
    EXPECT_TRUE(journey::reachable(control(main, "cmdInstall"))); // try again once they are out
    EXPECT_EQ(columns("ItemMaster", "OldCode"), "1"); // nothing changed
    EXPECT_FALSE(QDir(env().product + "/OLDEXE").exists()); // the program untouched
    EXPECT_EQ(updateLogs().size(), 1); // the log says why
}

TEST_F(InstallJourney, ACopyThatFailsLeavesTheCustomerDatabaseAsItWas)
{
    // A value the new schema cannot hold: the copy of PartyMaster fails.
    auto c = journey::connect("ZINST");
    // A 250-character Email in ZINST. The comment above says the new schema cannot hold it, so the
    // copy of PartyMaster fails.
    c->Execute("ALTER TABLE PartyMaster ADD Email nvarchar(300) NULL");
    c->Execute("UPDATE PartyMaster SET Email = REPLICATE('x', 250) WHERE RecordNo = 1");
    const auto before = counts();
    journey::Program program;
    QWidget* main = downloaded(program);
    dialogs.answers = {Answer::Ok};
    click(main, "cmdInstall");
    // At least three dialogs: the confirmation, the error from sub_checkFields, and the final
    // message saying the databases were not swapped.
    ASSERT_GE(dialogs.asked.size(), 3u) << dialogs.texts().join("\n").toStdString();
    EXPECT_TRUE(dialogs.asked[1].message.text.contains(" occurred in sub_checkFields of frmmain"));
    EXPECT_EQ(dialogs.last().message.text,
        "The data copy into ZephraMaster failed, so the databases were not swapped: ZINST is as it was, and "
        "ZephraMaster is left for inspection.");
    EXPECT_EQ(columns("ItemMaster", "OldCode"), "1");
    EXPECT_EQ(counts(), before);
    // ZephraMaster is still there for inspection.
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM sys.databases WHERE name = 'ZephraMaster'"), "1");
    ASSERT_EQ(updateLogs().size(), 1);
    QFile file(env().tool + "/" + updateLogs().front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLocal8Bit(file.readAll()).contains("the databases were not swapped"));
}
