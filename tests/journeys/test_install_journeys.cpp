// The install as a user meets it: Download, then Install, on a generated
// customer database; and an install refused while another program uses it.
#include "JourneyFixture.h"

#include <QCheckBox>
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
        JourneyTest::SetUp();
        // What earlier installs left.
        for (const char* folder : {"/OLDEXE", "/AUTOBKUP"})
            QDir(env().product + folder).removeRecursively();
        journey::freshCustomer(150);
        env().vendor->options().dbVersion = "2";
        env().vendor->options().appVersion = "2";
        QFile program(env().product + "/ZEPHRA09.EXE");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("the old program");
    }

    QMap<QString, QString> counts()
    {
        QMap<QString, QString> out;
        auto c = journey::connect("ZINST");
        for (const char* t : {"PartyMaster", "ItemMaster", "SaleMast", "Collection", "Settings", "GlobalSetting"})
            out[t] = journey::scalar(*c, QString("SELECT count(*) FROM %1").arg(t));
        return out;
    }
    QString columns(const QString& table, const QString& column) { return journey::zinstColumns(table, column); }
    QStringList updateLogs() { return QDir(env().tool).entryList({"UpdateLog-*.TXT"}, QDir::Files); }

    // The program on ZINST, with the new versions downloaded.
    QWidget* downloaded(journey::Program& program)
    {
        QWidget* main = program.main();
        journey::pick(control<QComboBox>(main, "cboDatasource"), "ZINST");
        EXPECT_EQ(control<QLineEdit>(main, "txtDatabase")->text(), "ZINST") << dialogs.texts().join("\n").toStdString();
        dialogs.answers = {Answer::Yes};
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
    dialogs.answers = {Answer::Ok};
    click(main, "cmdInstall");
    ASSERT_FALSE(dialogs.asked.empty());
    EXPECT_EQ(dialogs.asked.front().message.text,
        "Do You Want To Install Updates ?\r\n\r\nWarinig.....\r\nEnsure NO USER IS RUNNING APPLICATION");
    EXPECT_EQ(dialogs.asked.front().message.defaultButton, Answer::Cancel);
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
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM PartyMaster WHERE Email IS NOT NULL"), "0");
    EXPECT_EQ(journey::scalar(*c, "SELECT CurrentDBVersion FROM GlobalSetting"), "2.0000");
    EXPECT_EQ(journey::scalar(*c, "SELECT CurrentAppVersion FROM GlobalSetting"), "2.0000"); // carried over
    EXPECT_EQ(journey::scalar(*c, "SELECT ForceDBUpdate FROM GlobalSetting"), "N");

    // Beside it, the old database's files under the stamped names; the program
    // kept in OLDEXE; a backup; the update log with the whole log.
    const QStringList kept = QDir(env().local + "/DATA").entryList({"ZINST????????????.MDF", "ZINST????????????_LOG.LDF"});
    EXPECT_EQ(kept.size(), 2) << kept.join(",").toStdString();
    EXPECT_EQ(QDir(env().product + "/OLDEXE").entryList({"ZEPHRA09*.EXE"}).size(), 1);
    EXPECT_EQ(QDir(env().product + "/AUTOBKUP").entryList({"ZINST*"}).size(), 1);
    ASSERT_EQ(updateLogs().size(), 1);
    QFile file(env().tool + "/" + updateLogs().front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromLocal8Bit(file.readAll());
    EXPECT_TRUE(written.contains(" Database New Version Updated"));
    EXPECT_TRUE(written.contains(" No User Found Using Database ..."));
    EXPECT_TRUE(written.contains(" Copied "));
}

TEST_F(InstallJourney, AnotherProgramInTheDatabaseStopsTheInstallAndIsNamed)
{
    journey::Program program;
    QWidget* main = downloaded(program);
    auto other = std::make_unique<dbmaint::db::Connection>();
    other->ConnectionString = "DSN=ZINST;Trusted_connection=Yes;APP=Zephra09;WSID=FRONTDESK";
    other->Open();
    dialogs.answers = {Answer::Ok};
    click(main, "cmdInstall");
    const QString log = control<QPlainTextEdit>(main, "txtInfo")->toPlainText();
    EXPECT_TRUE(log.contains("Computer : FRONTDESK")) << log.toStdString();
    EXPECT_TRUE(log.contains("App Using : Zephra09"));
    EXPECT_TRUE(log.contains("Users Found Using Database Can not Install Updates"));
    EXPECT_TRUE(journey::reachable(control(main, "cmdInstall"))); // try again once they are out
    EXPECT_EQ(columns("ItemMaster", "OldCode"), "1"); // nothing changed
    EXPECT_FALSE(QDir(env().product + "/OLDEXE").exists()); // the program untouched
    EXPECT_EQ(updateLogs().size(), 1); // the log says why
}

TEST_F(InstallJourney, ACopyThatFailsLeavesTheCustomerDatabaseAsItWas)
{
    // A value the new schema cannot hold: the copy of PartyMaster fails.
    auto c = journey::connect("ZINST");
    c->Execute("ALTER TABLE PartyMaster ADD Email nvarchar(300) NULL");
    c->Execute("UPDATE PartyMaster SET Email = REPLICATE('x', 250) WHERE RecordNo = 1");
    const auto before = counts();
    journey::Program program;
    QWidget* main = downloaded(program);
    dialogs.answers = {Answer::Ok};
    click(main, "cmdInstall");
    ASSERT_GE(dialogs.asked.size(), 3u) << dialogs.texts().join("\n").toStdString();
    EXPECT_TRUE(dialogs.asked[1].message.text.contains(" occurred in sub_checkFields of frmmain"));
    EXPECT_EQ(dialogs.last().message.text,
        "The data copy into ZephraMaster failed, so the databases were not swapped: ZINST is as it was, and "
        "ZephraMaster is left for inspection.");
    EXPECT_EQ(columns("ItemMaster", "OldCode"), "1");
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM sys.databases WHERE name = 'ZephraMaster'"), "1");
    ASSERT_EQ(updateLogs().size(), 1);
    QFile file(env().tool + "/" + updateLogs().front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLocal8Bit(file.readAll()).contains("the databases were not swapped"));
}
