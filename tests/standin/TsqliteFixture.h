#pragma once

// A fresh stand-in instance in a temporary folder for each test.
#include "Instance.h"
#include "Session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class TsqliteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tsqlite-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root + "/instance";
        tsqlite::InitOptions options;
        options.serverName = "TESTSRV";
        options.machineName = "TESTMACH";
        options.saPassword = "Secret-1";
        tsqlite::Instance::init(dir, options);
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::unique_ptr<tsqlite::Session> open(const std::string& database = {}, const std::string& program = "tests")
    {
        tsqlite::OpenOptions o;
        o.database = database;
        o.program = program;
        o.host = "TESTHOST";
        return tsqlite::Session::open(dir, o);
    }

    // Runs a batch that must succeed.
    static tsqlite::Outcome ok(tsqlite::Session& s, const std::string& sql)
    {
        tsqlite::Outcome out = s.run(sql);
        EXPECT_FALSE(out.error.has_value()) << sql << "\n  -> " << (out.error ? out.error->message() : "");
        return out;
    }

    // Runs a batch that must fail; returns the error number.
    static int fails(tsqlite::Session& s, const std::string& sql)
    {
        tsqlite::Outcome out = s.run(sql);
        EXPECT_TRUE(out.error.has_value()) << sql;
        return out.error ? out.error->number() : 0;
    }

    // The first column of the first row of the first result set, as text.
    static std::string scalar(tsqlite::Session& s, const std::string& sql)
    {
        const tsqlite::Outcome out = ok(s, sql);
        if (out.error)
            return "<error>";
        const auto& t = out.table();
        return t.rows.empty() ? "<no row>" : t.rows[0][0].toString();
    }

    std::string data(const std::string& file) const { return dir + "/DATA/" + file; }

    std::string root;
    std::string dir;
};
