#include "Generate.h"

#include "Session.h"
#include "Translate.h"

#include <fstream>
#include <iostream>
#include <iterator>

// Both are defined in main.cpp: scriptText turns the file's bytes into UTF-8 and runScript runs
// the result batch by batch.
std::string scriptText(std::string bytes);
bool runScript(tsqlite::Session& session, const std::string& text);

bool runScriptFile(tsqlite::Session& session, const std::string& path)
{
    // Opened in binary so no newline translation alters the bytes before scriptText decodes a byte
    // order mark and UTF-16 units.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::cerr << "tsqlite-admin: cannot read " << path << "\n";
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return runScript(session, scriptText(bytes));
}

namespace {

// Statement that fills a table with `n` rows, x = 1..n.
std::string rowsOf(long n, const std::string& insert)
{
    // With n = 3 the counter yields x = 1, 2, 3 and the insert selects from it. MAXRECURSION 0
    // lifts T-SQL's default recursion limit of 100, which any n above 100 would otherwise hit.
    return "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(n) + ") " + insert
        + " OPTION (MAXRECURSION 0)";
}

} // namespace

int generateDatabase(const std::string& instanceDir, const GenerateOptions& o)
{
    tsqlite::OpenOptions open;
    open.program = "tsqlite-admin";
    auto session = tsqlite::Session::open(instanceDir, open);
    // Runs one statement and prints a failure in the same Msg/Level/State layout as the sql
    // command. False makes every caller stop.
    const auto run = [&](const std::string& sql) {
        const tsqlite::Outcome out = session->run(sql);
        if (out.error) {
            std::cout << "Msg " << out.error->number() << ", Level " << out.error->severity() << ", State "
                      << out.error->state() << ", Line 1\n"
                      << out.error->message() << "\n";
            return false;
        }
        return true;
    };
    // Creation and USE come first so the scripts and inserts that follow run in the new database.
    // Short-circuiting skips USE when CREATE fails.
    if (!run("CREATE DATABASE " + tsqlite::bracketName(o.database)) || !run("USE " + tsqlite::bracketName(o.database)))
        return 1;
    // The tables script is required (the caller checks this) and the procedures script is
    // optional. Both run before any insert, because the inserts need their tables.
    if (!o.tablesScript.empty() && !runScriptFile(*session, o.tablesScript))
        return 1;
    if (!o.proceduresScript.empty() && !runScriptFile(*session, o.proceduresScript))
        return 1;

    const std::string s = std::to_string(o.seed);
    std::vector<int> years = o.yearsPerCompany;
    // Without a per-company list, each of o.companies companies gets o.years work years. With a
    // list, its length is the company count: {3,2,1} gives C = 3.
    if (years.empty())
        years.assign(std::size_t(o.companies), o.years);
    // C is the company count as SQL text. With seed 1 and C = 3, row x = 1 gets company (1 + 1) %
    // 3 + 1 = 3, so 'C3'.
    const std::string C = std::to_string(years.size());
    const long n = o.rows;
    // Company and work year of row x: spread over every company and the years it has.
    const std::string coid = "'C' + CAST((x + " + s + ") % " + C + " + 1 AS varchar(3))";
    // (x / C picks the year independently of the company that x % C picks.)
    const auto yearOf = [&C](int count) {
        // Picks year k = x / C % Y, counting back from 2024-2025. For C = 3, Y = 2 and x = 4: 4 /
        // 3 = 1 and 1 % 2 = 1, so '2023-2024'.
        const std::string Y = std::to_string(count);
        return "CAST(2024 - (x / " + C + " % " + Y + ") AS varchar(4)) + '-' + CAST(2025 - (x / " + C + " % " + Y
            + ") AS varchar(4))";
    };
    // Branch c covers the rows whose company is C(c+1), because coid uses the same (x + seed) % C.
    // Each branch then cycles only through that company's own year count.
    std::string year = "CASE (x + " + s + ") % " + C;
    for (std::size_t c = 0; c < years.size(); ++c)
        year += " WHEN " + std::to_string(c) + " THEN " + yearOf(years[c]);
    year += " END";
    bool ok = true;
    // One Settings row per company and year, each year running April to March: y = 0 gives
    // '2024-2025', from 2024-04-01 to 2025-03-31. Once ok is false, both loops stop.
    for (int c = 1; c <= int(years.size()) && ok; ++c) {
        for (int y = 0; y < years[std::size_t(c - 1)] && ok; ++y) {
            const std::string from = std::to_string(2024 - y), to = std::to_string(2025 - y);
            ok = run("INSERT INTO Settings (COID, WorkYear, FromDate, ToDate, CompanyName) VALUES ('C"
                + std::to_string(c) + "', '" + from + "-" + to + "', '" + from + "-04-01', '" + to
                + "-03-31', 'Sample Company " + std::to_string(c) + "')");
        }
        // Each company also gets one CompanyInfo row, which is skipped once an earlier insert has
        // failed.
        ok = ok
            && run("INSERT INTO CompanyInfo (CoID, Address, GSTNo) VALUES ('C" + std::to_string(c) + "', 'Street "
                + std::to_string(c) + "', '27AAAC" + std::to_string(1000 + c) + "')");
    }
    // Every statement is built before any runs, in an order that keeps references resolvable. The
    // ACGroups codes T, P, B and J are the ones cycled in PartyMaster.GroupCode. YearCalendar
    // copies the Settings rows above. ChequeReturn refers to Collection's 'I' + 10x. PurDetails
    // joins the ItemMaster rows inserted just before it, on ID x % m + 1 with m = max(1, n / 10).
    // SaleMast's PartyCode (x * 31 + seed) % n + 1 stays within 1..n: with n = 1000, seed 1 and x
    // = 2 it names 'P64'.
    const std::string statements[] = {
        "Insert into ACGroups (GroupCode,GroupTitle) values ('T','TRADING ACCOUNT')",
        "Insert into ACGroups (GroupCode,GroupTitle) values ('P','PROFIT & LOSS ACCOUNT')",
        "Insert into ACGroups (GroupCode,GroupTitle) values ('B','BALANCE SHEET ITEMS')",
        "Insert into ACGroups (GroupCode,GroupTitle) values ('J','JOURNAL BOOK')",
        "Insert into userdetails (UserName , UserPass, UserType) values ('Admin','" + o.adminPassword + "','ADMIN')",
        "Update GlobalSetting SET CurrentDBVersion=" + o.dbVersion + ", NewDBVersion=" + o.dbVersion
            + ", CurrentAppVersion=" + o.appVersion + ", NewAppVersion=" + o.appVersion
            + ", TableFileDate='01-Apr-2024', SPFileDate='01-Apr-2024'",
        "INSERT INTO YearCalendar (WorkYear, HolidayDate, Remark) SELECT DISTINCT WorkYear, FromDate, 'Year start' "
        "FROM Settings",
        "INSERT INTO dtproperties (id, property, value) VALUES (1, 'DtgSchemaOBJECT', NULL)",
        rowsOf(n,
            "INSERT INTO PartyMaster (CoID, PartyCode, PartyName, GroupCode, PartyType, MarketType, Balance) "
            "SELECT "
                + coid
                + ", 'P' + CAST(x AS varchar(10)), 'Party ' + CAST(x AS varchar(10)), "
                  "CASE x % 4 WHEN 0 THEN 'T' WHEN 1 THEN 'P' WHEN 2 THEN 'B' ELSE 'J' END, "
                  "CASE WHEN x % 3 = 0 THEN 'L' ELSE '' END, '', ((x * 7919 + "
                + s + ") % 1000000) / 100.0 FROM n"),
        rowsOf(n,
            "INSERT INTO SaleMast (CoID, WorkYear, BillNo, BillDate, PartyCode, PartyID, SaleType, Amount) "
            "SELECT "
                + coid + ", " + year
                + ", x, DATEADD(dd, x % 365, '2024-04-01'), "
                  "'P' + CAST((x * 31 + "
                + s + ") % " + std::to_string(n)
                + " + 1 AS varchar(10)), "
                  "CASE x % 5 WHEN 0 THEN '*' WHEN 1 THEN ' +' ELSE '' END + 'ID' + CAST(x AS varchar(10)), "
                  "CASE x % 3 WHEN 0 THEN 'W' WHEN 1 THEN 'R' ELSE '' END, ((x * 104729 + "
                + s + ") % 10000000) / 100.0 FROM n"),
        rowsOf(n,
            "INSERT INTO Collection (CoID, WorkYear, IDNumber, BillNo, CollDate, DebtorAmt) SELECT " + coid + ", "
                + year
                + ", 'I' + CAST(x AS varchar(10)), x, DATEADD(dd, x % 365, '2024-04-15'), "
                  "((x * 15485863 + "
                + s + ") % 1000000) / 100.0 FROM n"),
        rowsOf(std::max(1L, n / 10),
            "INSERT INTO ChequeReturn (CoID, WorkYear, RefIDNumber, ReturnDate) SELECT " + coid + ", " + year
                + ", 'I' + CAST(x * 10 AS varchar(10)), DATEADD(dd, x % 365, '2024-05-01') FROM n"),
        rowsOf(std::max(1L, n / 10),
            "INSERT INTO ItemMaster (CoID, WorkYear, ItemCode, ItemName, UsualRatePer, OldCode) SELECT " + coid + ", "
                + year
                + ", 'IT' + CAST(x AS varchar(10)), 'Item ' + CAST(x AS varchar(10)), x % 3 + 1, "
                  "'OLD' + CAST(x AS varchar(10)) FROM n"),
        // Each purchase line is of an item of its own company and year, so the rate-basis data fix
        // finds its item; a quarter have no rate basis yet (0), and some of those no IDNumber.
        rowsOf(n,
            "INSERT INTO PurDetails (CoID, WorkYear, IDNumber, ItemCode, Qty, Rate, ItemRatePer) SELECT i.CoID, "
            "i.WorkYear, CASE WHEN x % 8 = 0 THEN '' ELSE 'PU' + CAST(x AS varchar(10)) END, i.ItemCode, x % 50 + 1, "
            "((x * 7 + "
                + s
                + ") % 10000) / 100.0, CASE WHEN x % 4 = 0 THEN 0 ELSE 1 END FROM n JOIN ItemMaster i ON i.ID = x % "
                + std::to_string(std::max(1L, n / 10)) + " + 1"),
        rowsOf(std::max(1L, n / 2),
            "INSERT INTO Einvoice (CoID, WorkYear, BillNo, InvType, IRN) SELECT " + coid + ", " + year
                + ", x, CASE WHEN x % 2 = 0 THEN '' ELSE 'S' END, 'IRN' + CAST(x AS varchar(10)) FROM n"),
        rowsOf(std::max(1L, n / 10),
            "INSERT INTO MobileData (CoID, WorkYear, DataKey, DataValue) SELECT " + coid + ", " + year
                + ", 'K' + CAST(x AS varchar(10)), 'Value ' + CAST(x AS varchar(10)) FROM n"),
        rowsOf(std::max(1L, n / 100),
            "INSERT INTO MobileRegistration (CoID, MobileNo, DeviceID, RegisteredOn) SELECT " + coid
                + ", '98' + CAST(10000000 + x AS varchar(10)), 'DEV' + CAST(x AS varchar(10)), "
                  "DATEADD(dd, x % 365, '2024-06-01') FROM n"),
    };
    // !ok is tested first, so a failed Settings or CompanyInfo insert ends the run before any
    // statement here runs.
    for (const std::string& sql : statements) {
        if (!ok || !run(sql))
            return 1;
    }
    // Reached only when every statement succeeded, giving exit code 0.
    std::cout << "database " << o.database << " generated (" << n << " rows in the large tables, seed " << o.seed
              << ")\n";
    return 0;
}
