// The database layer through real unixODBC: a tsqlite instance behind the
// driver registered as "SQL Server", and Debian's SQLite ODBC driver as a
// second driver that no one here wrote.
#include "common/db/Command.h"
#include "common/db/Connection.h"
#include "common/db/DataSources.h"
#include "common/db/Recordset.h"
#include "common/db/Transaction.h"
#include "common/platform/ComputerName.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace dbmaint::db;

namespace {

// Runs the command line through the system shell, so callers can add their own redirections such
// as "> /dev/null" or "< file". The raw std::system status is returned, and 0 means the shell ran
// the command and it exited with status zero.
int shell(const QString& command)
{
    return std::system(command.toLocal8Bit().constData());
}

// Path of the admin tool, fixed at build time by the TSQLITE_ADMIN macro. Every setup step, and
// the service stop and start in the login test, go through it.
QString admin()
{
    return QStringLiteral(TSQLITE_ADMIN);
}

// Holds the characters that connection-string syntax treats as separators or quotes. Setup hands
// it to the admin tool as a single argument, and the quoting test builds its connection strings
// from it.
const QString kQuotedPassword = QStringLiteral("Pa;ss=w{o'r\"d ");

// Gives an empty array both for a missing file and for one that cannot be opened. The
// before-and-after comparisons therefore treat an absent file and an empty one alike.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// One instance and one ODBC configuration for the whole suite: the ODBC
// installer library keeps the configuration folder it first found for the
// life of the process.
class DbTest : public ::testing::Test {
protected:
    // Builds one shared fixture: two server instances, driver and data-source files that point at
    // them, environment variables that send unixODBC to those files, and database ACC with table
    // Party. Every test depends on this state, and some tests leave changes in it.
    static void SetUpTestSuite()
    {
        // Allocated on the heap so the folder lasts from suite setup to TearDownTestSuite.
        // Deleting it there removes the whole tree.
        tmp = new QTemporaryDir;
        ASSERT_TRUE(tmp->isValid());
        root = tmp->path();
        odbcDir = root + "/odbc";
        instance = root + "/instance";
        // The instance is given this computer's name, so serverproperty('MachineName') can be
        // compared with computerName() in the first test.
        const QString machine = dbmaint::platform::computerName();
        ASSERT_EQ(shell(admin() + " init " + instance + " --server TESTSRV --machine " + machine
                      + " --sa-password Secret-1 > /dev/null"),
            0);
        // A second server whose sa password holds what a connection string
        // would otherwise split at (no "}": the stand-in driver reads "}}" later).
        ASSERT_EQ(QProcess::execute(
                      admin(), {"init", root + "/quoted", "--server", "QUOTED", "--sa-password", kQuotedPassword}),
            0);
        // Both instance folders go into one register call against odbcDir, the same folder that
        // ODBCSYSINI names further down. Servers TESTSRV and QUOTED are reached through that
        // folder.
        ASSERT_EQ(shell(admin() + " register " + odbcDir + " " + instance + " " + root + "/quoted > /dev/null"), 0);
        // The data source is written in lower case. The tests open it as "ZEPHRA", and LoadDsnList
        // is expected to report it upper-cased.
        ASSERT_EQ(shell(admin() + " dsn " + odbcDir + " zephra --server TESTSRV --database ACC > /dev/null"), 0);
        {
            // Appending keeps the driver entries that register already wrote. "SQLite3" is used by
            // SameClientOnAnotherOdbcDriver, and "No Setup" by the direct data-source case in
            // CreatedDataSourceReachesTheNewDatabase.
            QFile f(odbcDir + "/odbcinst.ini");
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n\n");
            // The same driver without a setup routine, as most SQL Server drivers on Linux are.
            f.write("[No Setup]\nDriver=" TSQLITE_ODBC_DRIVER "\n\n");
        }
        // The system and user configuration both point into the temporary folder, so no test reads
        // or writes the machine's own ODBC files. Sub_createDSN writes to the user file named
        // here.
        qputenv("ODBCSYSINI", odbcDir.toUtf8());
        qputenv("ODBCINI", (root + "/user-odbc.ini").toUtf8());
        {
            // GO lines split the script into batches. The file is fed to the instance's sql
            // command on standard input in the step below.
            QFile f(root + "/setup.sql");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The second Party row has NULL in both Amount and Born, which gives the null checks
            // their data.
            f.write("CREATE DATABASE ACC\nGO\nUSE ACC\nGO\nCREATE TABLE Party(Code nvarchar(10), Amount "
                    "numeric(18,2), Born datetime)\nINSERT INTO Party VALUES(N'P1', 10.5, '2024-04-01')\n"
                    "INSERT INTO Party VALUES(N'P2', NULL, NULL)\nGO\n");
        }
        ASSERT_EQ(shell(admin() + " sql " + instance + " < " + root + "/setup.sql > /dev/null"), 0);
    }
    // Deleting the QTemporaryDir removes both instances, the ODBC files and every database file
    // the tests created.
    static void TearDownTestSuite() { delete tmp; }

    static QTemporaryDir* tmp;
    static QString root, odbcDir, instance;
};

QTemporaryDir* DbTest::tmp = nullptr;
QString DbTest::root, DbTest::odbcDir, DbTest::instance;

TEST_F(DbTest, DataSourceSelectionQueries)
{
    Connection c;
    c.ConnectionString = "DSN=ZEPHRA;Trusted_connection=Yes";
    c.CommandTimeout = 0;
    c.ConnectionTimeout = 20;
    // The user and password are empty because the DSN string asks for a trusted connection.
    c.Open("", "");
    EXPECT_EQ(c.State(), adStateOpen);
    // Returns the first column of the first row, or a null QVariant when there are no rows. An
    // empty result then fails the string comparison instead of throwing.
    const auto first = [&](const QString& sql) {
        Recordset rs;
        rs.Open(sql, c);
        return rs.Eof() ? QVariant() : rs.Fields(0).Value;
    };
    EXPECT_EQ(first("select serverproperty('servername')").toString(), "TESTSRV");
    EXPECT_EQ(first("select serverproperty('MachineName')").toString(), dbmaint::platform::computerName());
    EXPECT_EQ(first("select db_name()as databasename").toString(), "ACC");

    Recordset rs;
    // Forward-only and read-only, the cursor kind the caller passes when it only walks the rows
    // once.
    rs.Open("SELECT name,physical_name FROM sys.master_files WHERE database_id = DB_ID(N'ACC') AND type_desc = 'ROWS'",
        c, adOpenForwardOnly, adLockReadOnly);
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields(0).Value.toString(), "ACC");
    // The data file is expected under the instance folder's DATA subfolder, named after the
    // database.
    EXPECT_EQ(rs.Fields("physical_name").Value.toString(), instance + "/DATA/ACC.mdf");
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    // Once past the last row, reading a field throws DbError instead of returning the previous
    // row's value.
    EXPECT_THROW(rs.Fields(0), DbError);
    rs.Close();

    // Typed values: exact decimals as text, datetimes, nulls.
    rs.Open("SELECT Code, Amount, Born FROM Party ORDER BY Code", c);
    // numeric(18,2) comes back as text carrying the column's scale, so 10.5 reads "10.50" and no
    // binary floating-point rounding takes place.
    EXPECT_EQ(rs.Fields("Amount").Value.toString(), "10.50");
    EXPECT_EQ(rs.Fields("Born").Value.toDateTime(), QDateTime(QDate(2024, 4, 1), QTime(0, 0)));
    rs.MoveNext();
    EXPECT_TRUE(rs.Fields("Amount").Value.isNull());
    // An unknown column name throws rather than giving a null field.
    EXPECT_THROW(rs.Fields("Nothing"), DbError);

    // The session names the program and this computer.
    rs.Open("SELECT count(*) FROM master.dbo.sysdatabases", c);
    // The rs above is reopened without Close, so Open is expected to accept a Recordset that still
    // holds a result.
    Recordset who;
    // Dropping the table first keeps CREATE from failing when the table is already there.
    c.Execute("IF OBJECT_ID('TempUsers') IS NOT NULL DROP TABLE TempUsers");
    // The thirteen columns follow sp_who2's result columns in order, which INSERT ... EXEC needs.
    c.Execute("CREATE TABLE TempUsers(SPID char(5), Status nvarchar(30), Login nvarchar(128), HostName nvarchar(128), "
              "BlkBy char(5), DBName nvarchar(128), Command nvarchar(16), CPUTime int, DiskIO int, LastBatch "
              "nvarchar(20), ProgramName nvarchar(128), SPID1 char(5), REQUESTID int)");
    // Execute returns the affected-row count, so a positive count means sp_who2 listed at least
    // one session.
    EXPECT_GT(c.Execute("insert into TEMPUSERS EXEC sp_who2"), 0);
    // DBMAINT is the APP value that odbcConnectionString appends. upper() makes the match
    // independent of its case.
    who.Open("SELECT HostName FROM TempUsers WHERE upper(ProgramName)='DBMAINT'", c);
    ASSERT_FALSE(who.Eof());
    // HostName comes from the WSID that odbcConnectionString appends, which is built from
    // computerName().
    EXPECT_EQ(who.Fields("HostName").Value.toString(), dbmaint::platform::computerName());
}

// A datetime keeps the wall-clock value the server holds, also one in the hour
// that the local time zone skips when its clocks go forward: read as local
// time it was no valid date-time, and the mobile upload sent it as empty text
// (which the server stores as 1900-01-01).
TEST_F(DbTest, DatetimeInTheHourTheLocalClockSkipsKeepsItsValue)
{
    // US Eastern time as a POSIX rule (no time zone database needed): on
    // 9 March 2025 the clocks go from 02:00 straight to 03:00.
    struct LocalZone {
        // Member initializers run before the constructor body, so the previous TZ value and
        // whether it was set are captured before it changes.
        const QByteArray before = qgetenv("TZ");
        const bool had = qEnvironmentVariableIsSet("TZ");
        LocalZone()
        {
            // tzset makes the C library re-read TZ at once, so this process converts local times
            // under the new rule.
            qputenv("TZ", "EST5EDT,M3.2.0,M11.1.0");
            tzset();
        }
        ~LocalZone()
        {
            // Restores the earlier state exactly and keeps an unset TZ apart from an empty one, so
            // later tests run in the zone they started with.
            if (had)
                qputenv("TZ", before);
            else
                qunsetenv("TZ");
            tzset();
        }
    } eastern;
    Connection c;
    c.ConnectionString = "DSN=ZEPHRA;Trusted_connection=Yes";
    c.Open("", "");
    c.Execute("CREATE TABLE ClockChange(Id int, At datetime)");
    // The value falls inside the skipped hour and has milliseconds, so the fraction is checked
    // along with the hour.
    c.Execute("INSERT INTO ClockChange VALUES(1, '2025-03-09T02:30:15.250')");
    c.Execute("INSERT INTO ClockChange VALUES(2, '2025-03-09T03:30:00')");
    Recordset rs;
    rs.Open("SELECT At FROM ClockChange ORDER BY Id", c);
    const QDateTime skipped = rs.Fields(0).Value.toDateTime();
    EXPECT_TRUE(skipped.isValid());
    // Formatting shows the wall-clock fields the client holds, which is what must match the stored
    // value. An invalid or shifted time would print differently.
    EXPECT_EQ(skipped.toString("yyyy-MM-ddTHH:mm:ss.zzz"), "2025-03-09T02:30:15.250");
    rs.MoveNext();
    // An hour that exists stays a local time.
    EXPECT_EQ(rs.Fields(0).Value.toDateTime(), QDateTime(QDate(2025, 3, 9), QTime(3, 30)));
    rs.Close();
    // Dropped so that later tests in the shared suite see ACC as setup left it.
    c.Execute("DROP TABLE ClockChange");
}

TEST_F(DbTest, ErrorsCarryTheServersNumberAndMessage)
{
    Connection c;
    c.ConnectionString = "DSN=ZEPHRA;Trusted_connection=Yes";
    // Open() without arguments, the form used when the string carries all login details.
    c.Open();
    try {
        Recordset rs;
        rs.Open("SELECT * FROM NoSuchTable", c);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        // The native number and SQLSTATE come from the driver's first diagnostic record. The
        // message keeps the bracketed driver prefixes.
        EXPECT_EQ(e.nativeError(), 208);
        EXPECT_EQ(e.sqlState(), "42S02");
        EXPECT_EQ(e.message(), "[tsqlite][SQL Server]Invalid object name 'NoSuchTable'.");
    }
    try {
        // Dropping a database that does not exist gives native error 3701.
        c.Execute("Drop Database NOPE");
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.nativeError(), 3701);
    }
    // An error in a later statement of a batch is not lost.
    EXPECT_THROW(c.Execute("UPDATE Party SET Amount = 1\nSELECT * FROM Missing"), DbError);
    // Every diagnostic record is kept, the first one foremost.
    try {
        c.Execute("BACKUP DATABASE ACC TO  DISK = '/no/such/folder/ACC1' WITH NOFORMAT");
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        // At least one record must exist, because the fields compared below come from
        // records().front().
        ASSERT_GE(e.records().size(), 1);
        EXPECT_EQ(e.records().front().nativeError, e.nativeError());
        EXPECT_TRUE(e.description().startsWith(e.message()));
        // The description joins the records with "\r\n". With three records it holds two
        // separators, with one record none.
        EXPECT_EQ(e.description().count("\r\n"), e.records().size() - 1);
        // number() is the native error as decimal text, so 3201 would read "3201".
        EXPECT_EQ(e.number(), QString::number(e.nativeError()));
    }
    c.Close();
    // After Close, Execute throws DbError instead of running on a closed connection.
    EXPECT_THROW(c.Execute("SELECT 1"), DbError);
}

TEST_F(DbTest, TransactionsCommitOrRollBackWhole)
{
    Connection c;
    c.ConnectionString = "DSN=ZEPHRA;Trusted_connection=Yes";
    c.Open();
    c.Execute("CREATE TABLE TxProbe (N int)");
    // Each call opens and discards its own Recordset on the same connection.
    const auto count = [&] {
        Recordset rs;
        rs.Open("SELECT count(*) FROM TxProbe", c);
        return rs.Fields(0).Value.toInt();
    };
    {
        Transaction t(c);
        c.Execute("INSERT INTO TxProbe VALUES (1)");
        // Commit makes the insert permanent before the Transaction object ends.
        t.Commit();
    }
    EXPECT_EQ(count(), 1);
    {
        Transaction t(c); // not committed: rolled back when it ends
        c.Execute("INSERT INTO TxProbe VALUES (2)");
        c.Execute("INSERT INTO TxProbe VALUES (3)");
    }
    EXPECT_EQ(count(), 1);
    try {
        // The second insert throws before Commit runs. Leaving the try block destroys the
        // Transaction, which rolls back insert 4 along with the failed one.
        Transaction t(c);
        c.Execute("INSERT INTO TxProbe VALUES (4)");
        c.Execute("INSERT INTO NoSuchTable VALUES (5)");
        t.Commit();
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.nativeError(), 208);
    }
    EXPECT_EQ(count(), 1); // the first insert went with the failed one
    c.Execute("INSERT INTO TxProbe VALUES (6)"); // back in autocommit
    // Two rows: 1 from the committed transaction and 6 from autocommit.
    EXPECT_EQ(count(), 2);
    c.Execute("DROP TABLE TxProbe");
}

TEST_F(DbTest, LoginsServersAndProviders)
{
    // Reduces each outcome to one string, "open" or "SQLSTATE/native", so every case is a single
    // comparison.
    const auto opens = [](const QString& cs) -> QString {
        try {
            Connection c;
            c.ConnectionString = cs;
            c.Open();
            return "open";
        } catch (const DbError& e) {
            return e.sqlState() + "/" + QString::number(e.nativeError());
        }
    };
    EXPECT_EQ(opens("Provider=SQLOLEDB;SERVER=TESTSRV;Database=ACC;User Id=sa;Password=Secret-1;"), "open");
    // The two OLE DB provider names are expected to open the same server.
    EXPECT_EQ(opens("Provider=SQLNCLI10;SERVER=TESTSRV;Database=ACC;User Id=sa;Password=Secret-1;"), "open");
    EXPECT_EQ(opens("Provider=SQLOLEDB;SERVER=TESTSRV;Database=ACC;User Id=sa;Password=wrong;"), "28000/18456");
    // An empty Provider yields IM002 with native 3706 instead of falling back to some driver.
    EXPECT_EQ(opens("Provider=;SERVER=TESTSRV;Database=ACC;User Id=sa;Password=Secret-1;"), "IM002/3706");
    // An unknown server name gives 08001 with native 53.
    EXPECT_EQ(opens("DRIVER={SQL Server};SERVER=ELSEWHERE;Trusted_Connection=Yes"), "08001/53");
    // A missing DSN fails in the driver manager itself, so there is no server number and native is
    // 0.
    EXPECT_EQ(opens("DSN=NOSUCHDSN"), "IM002/0");
    ASSERT_EQ(shell(admin() + " service stop " + instance + " > /dev/null"), 0);
    // Only the first five characters, the SQLSTATE, are compared while the instance is stopped.
    EXPECT_EQ(opens("DSN=ZEPHRA;Trusted_connection=Yes").left(5), "08001");
    // The instance is restarted because the tests that follow use it.
    ASSERT_EQ(shell(admin() + " service start " + instance + " > /dev/null"), 0);
    EXPECT_EQ(opens("DSN=ZEPHRA;Trusted_connection=Yes"), "open");
}

TEST_F(DbTest, StoredProcedureWithOutputParameters)
{
    Connection c;
    c.ConnectionString = "Provider=SQLOLEDB;SERVER=TESTSRV;Database=ACC;User Id=sa;Password=Secret-1;";
    c.Open();
    // NEWID makes the generated value random, so only its length and its "ZX" wrapping are
    // checked.
    c.Execute(
        "CREATE PROCEDURE sp_GeneratePassword @len int, @Output varchar(50) OUTPUT, @enoutput varchar(200) OUTPUT "
        "AS BEGIN SET NOCOUNT ON; SET @Output = LEFT(REPLACE(CONVERT(varchar(36), NEWID()), '-', ''), @len) SET "
        "@enoutput = 'ZX' + @Output + 'ZX' END");
    Command cmd;
    cmd.ActiveConnection = &c;
    cmd.CommandText = "sp_GeneratePassword";
    cmd.Type = adCmdStoredProc;
    // The arguments are name, type, direction, size and value: @len is an input integer of 8.
    cmd.Append(cmd.CreateParameter("len", adInteger, adParamInput, 4, 8));
    // InputOutput with an empty start value. Size 50 matches @Output's varchar(50).
    cmd.Append(cmd.CreateParameter("Output", adVarChar, adParamInputOutput, 50, ""));
    cmd.Append(cmd.CreateParameter("enoutput", adVarChar, adParamInputOutput, 200, ""));
    cmd.Execute();
    // Output values are read back by parameter name once Execute has returned.
    const QString out = cmd.Parameters("Output").Value.toString();
    EXPECT_EQ(out.size(), 8);
    EXPECT_EQ(cmd.Parameters("enoutput").Value.toString(), "ZX" + out + "ZX");
}

TEST_F(DbTest, CreatedDataSourceReachesTheNewDatabase)
{
    Connection c;
    c.ConnectionString = "DSN=ZEPHRA;Trusted_connection=Yes";
    c.Open();
    c.Execute("Create Database ZephraMaster");
    // Sub_createDSN takes server, data source name and database, in that order.
    Sub_createDSN("TESTSRV", "ZephraMaster", "ZephraMaster");
    Connection m;
    m.ConnectionString = "DSN=ZephraMaster;Trusted_connection=Yes";
    m.Open();
    Recordset rs;
    rs.Open("select db_name()as databasename", m);
    EXPECT_EQ(rs.Fields(0).Value.toString(), "ZephraMaster");
    // The data source is written to the user file that ODBCINI names.
    EXPECT_TRUE(QFile::exists(root + "/user-odbc.ini"));

    // A driver without a setup routine: the data source is written directly.
    createDataSource("No Setup", {"SERVER=TESTSRV", "DSN=Direct", "DATABASE=ACC", "Trusted_Connection=Yes"});
    // The data source that createDataSource wrote directly is opened through the "No Setup" driver
    // entry added in setup.
    Connection d;
    d.ConnectionString = "DSN=Direct;Trusted_connection=Yes";
    d.Open();
    Recordset again;
    again.Open("select db_name()as databasename", d);
    EXPECT_EQ(again.Fields(0).Value.toString(), "ACC");
}

TEST_F(DbTest, DataSourceListFollowsTheSectionOfOdbcIni)
{
    // GetWinDir is expected to return the folder that ODBCSYSINI names in this process.
    EXPECT_EQ(GetWinDir(), odbcDir);
    // AddBackslash appends "/" only when the path does not already end with one.
    EXPECT_EQ(AddBackslash("/a"), "/a/");
    EXPECT_EQ(AddBackslash("/a/"), "/a/");
    // One short lower-case entry is listed, upper-cased.
    EXPECT_EQ(LoadDsnList(), QStringList{"ZEPHRA"});
    // Truncate clears the file, so each call parses only the text it was given.
    const auto write = [&](const QByteArray& text) {
        QFile f(root + "/case.ini");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        f.close();
        return LoadDsnList(root + "/case.ini");
    };
    EXPECT_EQ(write("[ODBC 32 bit Data Sources]\nzephra=SQL Server (32 bit)\nAcc2=SQL Server (32 bit)\n"),
        (QStringList{"ZEPHRA", "ACC2"}));
    // Values that lack the "(32 bit)" suffix are listed too.
    EXPECT_EQ(write("[ODBC 32 bit Data Sources]\nab=SQL Server\n"), QStringList{"AB"});
    // Entries outside the data-source section are ignored.
    EXPECT_EQ(write("[Other]\nzephra=SQL Server (32 bit)\nAcc2=SQL Server (32 bit)\n"), QStringList());
    EXPECT_EQ(write("[ODBC 32 bit Data Sources]\nnot an entry at all, no equals sign\nz=SQL Server (32 bit)\n"),
        QStringList{"Z"});
    // A missing file yields an empty list instead of an error.
    EXPECT_EQ(LoadDsnList(root + "/missing.ini"), QStringList());
}

TEST_F(DbTest, SameClientOnAnotherOdbcDriver)
{
    const QString file = root + "/other.db";
    Connection c;
    // A driver string goes to that driver with its own keywords, here the SQLite database path.
    c.ConnectionString = "DRIVER={SQLite3};Database=" + file;
    c.Open();
    c.Execute("CREATE TABLE t(id INTEGER, name TEXT, amount REAL)");
    c.Execute("INSERT INTO t VALUES(1, 'one', 1.5)");
    c.Execute("INSERT INTO t VALUES(2, NULL, 2.25)");
    Recordset rs;
    rs.Open("SELECT id, name, amount FROM t ORDER BY id", c);
    // INTEGER is read as a whole number and REAL as a double.
    EXPECT_EQ(rs.Fields("id").Value.toLongLong(), 1);
    EXPECT_EQ(rs.Fields("name").Value.toString(), "one");
    EXPECT_DOUBLE_EQ(rs.Fields("amount").Value.toDouble(), 1.5);
    rs.MoveNext();
    EXPECT_TRUE(rs.Fields("name").Value.isNull());
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    try {
        c.Execute("SELECT * FROM nothing");
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        // Only the table name is checked, because this driver words its messages differently.
        EXPECT_TRUE(e.message().contains("nothing")) << e.message().toStdString();
    }
}

TEST_F(DbTest, IsqlGivesAUserASqlPrompt)
{
    // ODBCSYSINI is set for the isql process alone. -b reads the statements from standard input,
    // and 2>&1 brings errors into the text shown on failure.
    const QString cmd = "printf 'select db_name()\\nSELECT p.Code, q.Code FROM Party p JOIN Party q ON q.Code = p.Code "
                        "ORDER BY p.Code\\n' | ODBCSYSINI="
        + odbcDir + " isql -v ZEPHRA -b 2>&1";
    FILE* p = popen(cmd.toLocal8Bit().constData(), "r");
    ASSERT_NE(p, nullptr);
    QByteArray out;
    char buf[4096];
    // fgets reads at most 4095 characters per call, so a longer line arrives in pieces. The pieces
    // are joined, which the contains checks handle.
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    // pclose returns isql's exit status, and 0 means every statement ran.
    EXPECT_EQ(pclose(p), 0) << out.constData();
    EXPECT_TRUE(out.contains("| ACC")) << out.constData();
    // The self-join on Code returns rows P1 and P2, and isql reports the count as "2 rows
    // fetched".
    EXPECT_TRUE(out.contains("| P2 ")) << out.constData();
    EXPECT_TRUE(out.contains("2 rows fetched")) << out.constData();
}

TEST_F(DbTest, ConnectionStringValuesAreQuotedAsOneValue)
{
    // Every expected string ends with this WSID: the computer name in braces, with each "}"
    // doubled as ODBC braces require.
    const QString wsid = "WSID={" + dbmaint::platform::computerName().replace("}", "}}") + "};";
    const struct {
        const char* given;
        const char* odbc; // without the WSID at the end
    } cases[] = {
        {"Provider=SQLOLEDB;SERVER=SRV\\SQLEXPRESS;Database=MobileApp;User Id=sa;Password=7254kord#%;",
            "DRIVER={SQL Server};SERVER={SRV\\SQLEXPRESS};DATABASE={MobileApp};UID={sa};PWD={7254kord#%};"
            "Trusted_Connection=No;APP=DBMAINT;"},
        // OLE DB quotes keep ";" and "=" inside a value; "}" is doubled in the braces.
        {"Provider=SQLOLEDB;SERVER=S;User Id=sa;Password=\"p}w;Database=master\";",
            "DRIVER={SQL Server};SERVER={S};UID={sa};PWD={p}}w;Database=master};Trusted_Connection=No;APP=DBMAINT;"},
        {"Provider=SQLOLEDB;SERVER=S;User Id=sa;Password='it''s}}';",
            "DRIVER={SQL Server};SERVER={S};UID={sa};PWD={it's}}}}};Trusted_Connection=No;APP=DBMAINT;"},
        {"Provider=SQLNCLI10;SERVER=S;User Id=sa;Password={a}}b;c};",
            "DRIVER={SQL Server};SERVER={S};UID={sa};PWD={a}}b;c};Trusted_Connection=No;APP=DBMAINT;"},
        {"Provider=SQLOLEDB;Data Source=S;Integrated Security=SSPI",
            "DRIVER={SQL Server};SERVER={S};Trusted_Connection=Yes;APP=DBMAINT;"},
        // ODBC strings are the caller's own: used as they are.
        {"DSN=ZEPHRA;Trusted_connection=Yes", "DSN=ZEPHRA;Trusted_connection=Yes;APP=DBMAINT;"},
        {"DRIVER={SQLite3};Database=/x;APP={Me;You}", "DRIVER={SQLite3};Database=/x;APP={Me;You};"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Each OLE DB string is rebuilt as a driver string with every value in braces. In the
        // quote case, the doubled single quote becomes one quote and the two "}" become four
        // inside the braces.
        EXPECT_EQ(Connection::odbcConnectionString(QString::fromUtf8(c.given)), QString::fromUtf8(c.odbc) + wsid);
    }

    // Through the driver: a password with ";", "=", "{" and quotes opens the
    // server, whether it comes in the OLE DB string or to Open.
    const auto opens = [](const QString& cs, const QString& user = {}, const QString& password = {}) -> QString {
        try {
            Connection c;
            c.ConnectionString = cs;
            c.Open(user, password);
            Recordset rs;
            rs.Open("select serverproperty('servername')", c);
            return rs.Fields(0).Value.toString();
        } catch (const DbError& e) {
            return e.sqlState() + "/" + QString::number(e.nativeError());
        }
    };
    // Inside a double-quoted OLE DB value, a double quote is written twice.
    QString quoted = kQuotedPassword;
    quoted.replace("\"", "\"\"");
    EXPECT_EQ(opens("Provider=SQLOLEDB;SERVER=QUOTED;User Id=sa;Password=\"" + quoted + "\";"), "QUOTED");
    // The same password passed to Open instead of in the string, so the code has to quote it
    // itself.
    EXPECT_EQ(opens("DRIVER={SQL Server};SERVER=QUOTED", "sa", kQuotedPassword), "QUOTED");
    // Unquoted, the value stops at the first ";" and the rest is taken as further keywords, so the
    // login fails with 28000/18456.
    EXPECT_EQ(opens("Provider=SQLOLEDB;SERVER=QUOTED;User Id=sa;Password=Pa;"), "28000/18456");
    // The password is missing its last characters, so it fails the same way even though it holds
    // ";", "=" and "{".
    EXPECT_EQ(opens("DRIVER={SQL Server};SERVER=QUOTED", "sa", "Pa;ss=w{o'r"), "28000/18456");
}

TEST_F(DbTest, DataSourceNamesThatWouldBreakOdbcIniAreRefused)
{
    const QString userIni = root + "/user-odbc.ini";
    const QString systemIni = odbcDir + "/odbc.ini";
    const struct {
        const char* server;
        const char* dsn;
        const char* database;
    } cases[] = {
        {"TESTSRV\n[Evil]\nDriver=/tmp/evil.so", "Evil1", "ACC"},
        {"TESTSRV", "Evil2", "ACC\r\nDriver=/tmp/evil.so"},
        {"TESTSRV", "Evil3\n[ODBC Data Sources]", "ACC"},
        {"TESTSRV", "Evil4", "ACC;Driver=/tmp/evil.so"},
        {"TESTSRV", "Evil5", "A=B"},
        {"TESTSRV", "Evil[6]", "ACC"},
        {"TESTSRV]", "Evil7", "ACC"},
        {"TESTSRV", "Evil8", "{ACC}"},
        {"TESTSRV", "Evil9", "AC}C"},
        {"TEST\tSRV", "Evil10", "ACC"},
        {"TESTSRV", "Evil11", "ACC\x7f"},
        {"", "Evil12", "ACC"},
        {"TESTSRV", "", "ACC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dsn);
        // Both files are read before each attempt, so the check after it catches any partial
        // write.
        const QByteArray userBefore = readAll(userIni), systemBefore = readAll(systemIni);
        try {
            Sub_createDSN(QString::fromUtf8(c.server), QString::fromUtf8(c.dsn), QString::fromUtf8(c.database));
            ADD_FAILURE() << "created";
        } catch (const DbError& e) {
            // Every refused name gives HY024. The cases cover line breaks, ";", "=", brackets,
            // braces, a tab, the DEL character, and an empty server or name.
            EXPECT_EQ(e.sqlState(), "HY024");
            // The message must fit on one line, which means the bad value is not echoed raw.
            EXPECT_FALSE(e.message().contains(u'\n')) << e.message().toStdString(); // shown on one line
        }
        EXPECT_EQ(readAll(userIni), userBefore); // nothing was written
        EXPECT_EQ(readAll(systemIni), systemBefore);
    }
    // These cover a driver name with a line break, an attribute without "=", a key with a line
    // break, and an attribute list with no DSN.
    EXPECT_THROW(createDataSource("SQL Server\n[x]", {"DSN=Fine", "SERVER=TESTSRV"}), DbError);
    EXPECT_THROW(createDataSource("SQL Server", {"DSN=Fine", "SERVER"}), DbError);
    EXPECT_THROW(createDataSource("SQL Server", {"DSN=Fine", "SER\nVER=TESTSRV"}), DbError);
    EXPECT_THROW(createDataSource("SQL Server", {"SERVER=TESTSRV"}), DbError); // no name at all
    // None of the refused names left any text in the user file.
    EXPECT_FALSE(readAll(userIni).contains("Evil"));
    EXPECT_FALSE(readAll(userIni).contains("Fine"));
    // Names that real servers use are accepted.
    EXPECT_NO_THROW(Sub_createDSN("TESTSRV", "Zephra Master-2_b.c", "ACC"));
}
