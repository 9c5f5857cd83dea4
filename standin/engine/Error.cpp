/*
 * Builds the SqlError values that several parts of the server raise, each pairing a fixed error
 * number with message text formed around the given name, path or login.
 */
#include "Error.h"

namespace tsqlite {

namespace errors {
SqlError syntax(const std::string& near)
{
    // Uses SqlError's defaults: SQLSTATE 42000, severity 16 and state 1.
    return SqlError(102, "Incorrect syntax near '" + near + "'.");
}
SqlError invalidObject(const std::string& name)
{
    return SqlError(208, "Invalid object name '" + name + "'.", "42S02");
}
SqlError databaseMissing(const std::string& name)
{
    return SqlError(
        911, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.", "42000");
}
SqlError databaseExists(const std::string& name)
{
    return SqlError(1801, "Database '" + name + "' already exists. Choose a different database name.");
}
SqlError fileExists(const std::string& path)
{
    return SqlError(5170,
        "Cannot create file '" + path
            + "' because it already exists. Change the file path or the file name, and retry the "
              "operation.");
}
SqlError cannotOpenFile(const std::string& path)
{
    return SqlError(5120,
        "Unable to open the physical file \"" + path
            + "\". Operating system error 2: \"2(The system cannot find the file specified.)\".");
}
SqlError connectionBroken()
{
    // Severity 20 with SQLSTATE 08S01 makes connectionBroken() true on the result, so the session
    // counts as no longer usable.
    return SqlError(10054, "TCP Provider: An existing connection was forcibly closed by the remote host.", "08S01", 20);
}
SqlError serverUnreachable()
{
    // SQLSTATE 08001 also makes connectionBroken() true.
    return SqlError(53,
        "Named Pipes Provider: Could not open a connection to SQL Server [53]. A network-related or "
        "instance-specific error has occurred while establishing a connection to SQL Server.",
        "08001");
}
SqlError loginFailed(const std::string& login)
{
    // Severity 14 with SQLSTATE 28000, while the state stays 1.
    return SqlError(18456, "Login failed for user '" + login + "'.", "28000", 14);
}
SqlError cannotOpenDatabase(const std::string& name, const std::string& login)
{
    return SqlError(4060,
        "Cannot open database \"" + name + "\" requested by the login. The login failed. Login failed for user '"
            + login + "'.",
        "08004", 11);
}
} // namespace errors

} // namespace tsqlite
