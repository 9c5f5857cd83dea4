#pragma once

#include <QString>

namespace dbmaint::platform {

// The tool folder: the running program's folder, or DBMAINT_TOOL_DIR. No
// trailing separator.
QString toolFolder();
// The product folder: the tool folder's parent, with a trailing separator.
QString productFolder();
// A fixed absolute path of the tool (such as /etc/dbmaint/Settings.txt)
// under DBMAINT_ROOT (default "/"), so that tests and the demo stay inside
// a folder of their own.
QString rooted(const QString& absolutePath);

} // namespace dbmaint::platform
