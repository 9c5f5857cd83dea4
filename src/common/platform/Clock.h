#pragma once

#include <QDateTime>

#include <functional>

namespace dbmaint::platform {

// The present local date and time. Tests set their own clock so that rules
// about hours and minutes are checked at their edges.
QDateTime now();
void setClockForTests(std::function<QDateTime()> clock); // empty: the real clock

} // namespace dbmaint::platform
