// The system files form as a user meets it: the server's service stopped from
// the form, one database's files copied, all six packed into one archive, the
// service started again and the data source working again.
#include "JourneyFixture.h"

#include "common/files/Files.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace dbmaint::framework;
using journey::click;
using journey::control;

namespace {

QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

using journey::JourneyTest;

TEST_F(JourneyTest, SystemFilesAreCopiedWhileTheServiceIsStopped)
{
    const QString data = env().local + "/DATA";
    const QString copies = env().product + "/SYSTEMBKUP";
    QDir(copies).removeRecursively();
    journey::Program program;
    QWidget* main = program.main();
    click(main, "cmdCommon");
    dialogs.passwords = {true};
    click(main, "cmdSQLCopy");
    QWidget* form = journey::window("frmCopySQLSystemFile");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(dialogs.texts(), QStringList{"frmpassword1"});
    EXPECT_EQ(control<QLineEdit>(form, "txtMasterMDF")->text(), "master.mdf");
    EXPECT_EQ(control<QLineEdit>(form, "txtMSDBLDF")->text(), "MSDBLog.ldf"); // the copy finds it as MSDBlog.LDF
    EXPECT_EQ(control<QLineEdit>(form, "txtSQLPath")->text(), data + "/");
    EXPECT_EQ(control<QLineEdit>(form, "txtCopyPath")->text(), env().product + "/SYSTEMBKUP");
    EXPECT_TRUE(QDir(copies).exists());

    // While the server runs, its files are not copied.
    dialogs.clear();
    click(form, "cmdCopyMaster");
    EXPECT_TRUE(dialogs.last().message.text.contains("Stop its service first"));
    EXPECT_TRUE(QDir(copies).isEmpty());

    // Stop the server's service.
    auto* services = control<QComboBox>(form, "cmbServiceName");
    const QString local = "SQL Server (tsqlite " + env().local + ")";
    ASSERT_TRUE(journey::pick(services, local));
    EXPECT_TRUE(journey::reachable(control(form, "cmdStop")));
    EXPECT_FALSE(control(form, "cmdStart")->isEnabled());
    click(form, "cmdStop");
    EXPECT_FALSE(control(form, "cboDatasource")->isEnabled());
    EXPECT_TRUE(journey::reachable(control(form, "cmdStart")));

    // One database's files, with their time-stamped names.
    dialogs.clear();
    click(form, "cmdCopyMSDB");
    EXPECT_EQ(dialogs.last().message.text, "Files Copied...");
    const QStringList one = QDir(copies).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(one.size(), 2) << one.join(",").toStdString();
    EXPECT_TRUE(QRegularExpression("^MSDBData\\d{10}\\.MDF$").match(one[0]).hasMatch()) << one[0].toStdString();
    EXPECT_EQ(bytes(copies + "/" + one[0]), bytes(data + "/MSDBData.mdf"));

    // All six into one archive: every file with its size, unpacking to the same bytes.
    click(form, "cmdCopyAll");
    EXPECT_EQ(dialogs.last().message.text, "Files Zipped and Copied...");
    const QStringList zips = QDir(copies).entryList({"SQLsystemFiles*.ZIP"}, QDir::Files);
    ASSERT_EQ(zips.size(), 1);
    QTemporaryDir unpacked;
    dbmaint::files::UnZip(copies + "/" + zips[0], unpacked.path());
    const QStringList six = QDir(unpacked.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(six.size(), 6) << six.join(",").toStdString();
    for (const QString& f : six)
        EXPECT_EQ(bytes(unpacked.path() + "/" + f), bytes(data + "/" + f)) << f.toStdString();
    journey::picture(form, "frmCopySQLSystemFile");

    // Leaving while the service is stopped asks first; No stays.
    dialogs.clear();
    dialogs.answers = {Answer::No};
    click(form, "cmdexit");
    EXPECT_EQ(dialogs.last().message.text, "Do you want to exit [Service Stooped] ?");
    QApplication::processEvents();
    EXPECT_TRUE(form->isVisible());

    click(form, "cmdStart");
    EXPECT_TRUE(control(form, "cboDatasource")->isEnabled());
    dialogs.clear();
    click(form, "cmdexit");
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_TRUE(journey::waitFor([] { return journey::window("frmCopySQLSystemFile", 0) == nullptr; }, 3000));
    EXPECT_FALSE(QDir(env().product + "/TEMP_123").exists());

    // The server answers the main form again.
    click(main, "cmdUpdates");
    ASSERT_TRUE(journey::pick(control<QComboBox>(main, "cboDatasource"), "ZEPHRA"));
    EXPECT_EQ(control<QLineEdit>(main, "txtDatabase")->text(), "ACC");
}
