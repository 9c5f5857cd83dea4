#pragma once

#include <QString>

namespace dbmaint::platform {

// This computer's name: the COMPUTERNAME variable when set, else the host name.
QString computerName();

} // namespace dbmaint::platform
