// tsqlite-admin as users and scripts drive it.
#include "TsqliteFixture.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace {

struct AdminRun {
    int status;
    std::string output;
};

AdminRun runAdmin(const std::string& root, const std::string& args, const std::string& input)
{
    const std::string inputFile = root + "/admin-input.sql";
    {
        FILE* f = std::fopen(inputFile.c_str(), "w");
        std::fputs(input.c_str(), f);
        std::fclose(f);
    }
    FILE* p = popen((std::string(TSQLITE_ADMIN) + " " + args + " < " + inputFile + " 2>&1").c_str(), "r");
    AdminRun r{0, {}};
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), int(buf.size()), p))
        r.output += buf.data();
    r.status = WEXITSTATUS(pclose(p));
    std::remove(inputFile.c_str());
    return r;
}

} // namespace

TEST_F(TsqliteTest, SqlCommandPrintsResultsAndErrorsLikeSqlServersClient)
{
    const AdminRun good = runAdmin(root, "sql " + dir,
        "CREATE DATABASE ACC\ngo\nUSE ACC\nCREATE TABLE T(a int, b nvarchar(5))\n"
        "INSERT INTO T VALUES(1,NULL)\nGO\nSELECT a, b FROM T\nGO\n");
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_EQ(good.output, "(1 rows affected)\na\tb\n1\tNULL\n(1 rows affected)\n");

    const AdminRun bad = runAdmin(root, "sql " + dir, "SELECT * FROM missing\nGO\nSELECT 1\nGO\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output, "Msg 208, Level 16, State 1, Line 1\nInvalid object name 'missing'.\n");

    const AdminRun login = runAdmin(root, "sql " + dir + " --login sa --password wrong", "");
    EXPECT_EQ(login.status, 1);
    EXPECT_NE(login.output.find("Msg 18456"), std::string::npos);

    EXPECT_EQ(runAdmin(root, "service stop " + dir, "").output, "stopped\n");
    EXPECT_EQ(runAdmin(root, "service status " + dir, "").output, "stopped\n");
    EXPECT_EQ(runAdmin(root, "sql " + dir, "SELECT 1\nGO\n").status, 1);
    EXPECT_EQ(runAdmin(root, "service start " + dir, "").output, "running\n");
    EXPECT_EQ(runAdmin(root, "init " + dir, "").status, 1); // already an instance
}
