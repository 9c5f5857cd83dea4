#pragma once

#include <map>
#include <string>
#include <vector>

namespace tsqlite {
class Session;
}

// Builds a sample customer database from the product's table (and procedure)
// script and fills it with consistent data for several companies and work
// years. Deterministic for a seed; `rows` sets the size of the big tables.
struct GenerateOptions {
    std::string database = "ZEPHRA";
    std::string tablesScript; // UTF-16 or UTF-8
    std::string proceduresScript;
    std::string adminPassword; // the encoded administrator password
    long rows = 1000;
    long seed = 1;
    int companies = 3;
    int years = 2;
    // Work years of each company (company N has the Nth count, latest first); when set, it also
    // gives the number of companies. "3,2,1" makes a year only the first company has.
    std::vector<int> yearsPerCompany;
    std::string dbVersion = "1";
    std::string appVersion = "1";
};

// Runs a whole script text (UTF-8 or UTF-16 with its byte order mark) batch by
// batch on the session; false, after printing the error, at the first failure.
bool runScriptFile(tsqlite::Session& session, const std::string& path);

int generateDatabase(const std::string& instanceDir, const GenerateOptions& options);
