#pragma once

#include <stdexcept>
#include <string>

namespace tsqlite {

// An error as SQL Server reports it: its error number, severity and state,
// the ODBC SQLSTATE a driver reports with it, and the message text.
class SqlError : public std::runtime_error {
public:
    SqlError(int number, std::string message, std::string sqlstate = "42000", int severity = 16, int state = 1)
        : std::runtime_error(message)
        , number_(number)
        , severity_(severity)
        , state_(state)
        , sqlstate_(std::move(sqlstate))
        , message_(std::move(message))
    {
    }

    int number() const { return number_; }
    int severity() const { return severity_; }
    int state() const { return state_; }
    const std::string& sqlstate() const { return sqlstate_; }
    const std::string& message() const { return message_; }
    // The session can no longer be used (killed, server stopped, database gone).
    bool connectionBroken() const { return sqlstate_ == "08S01" || sqlstate_ == "08001"; }

private:
    int number_;
    int severity_;
    int state_;
    std::string sqlstate_;
    std::string message_;
};

// The errors the server raises in more than one place.
namespace errors {
SqlError syntax(const std::string& near); // 102
SqlError invalidObject(const std::string& name); // 208
SqlError databaseMissing(const std::string& name); // 911
SqlError databaseExists(const std::string& name); // 1801
SqlError fileExists(const std::string& path); // 5170
SqlError cannotOpenFile(const std::string& path); // 5120
SqlError connectionBroken(); // 08S01
SqlError serverUnreachable(); // 08001
SqlError loginFailed(const std::string& login); // 18456
SqlError cannotOpenDatabase(const std::string& name, const std::string& login); // 4060
} // namespace errors

} // namespace tsqlite
