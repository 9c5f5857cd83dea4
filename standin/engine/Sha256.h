#pragma once

#include <string>
#include <string_view>

namespace tsqlite {

// SHA-256 of the bytes, as 64 lower-case hex digits (for login password hashes).
std::string sha256Hex(std::string_view data);

} // namespace tsqlite
