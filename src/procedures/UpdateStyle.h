#pragma once

namespace dbmaint::procedures {

// Which form runs an update, for the texts it shows: the main form's install
// writes its status line and the information log; the database update form
// writes its object and step labels (and its own download texts).
enum class UpdateStyle { Install, DatabaseUpdate };

} // namespace dbmaint::procedures
