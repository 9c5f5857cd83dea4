#pragma once

#include "common/Error.h"

namespace dbmaint::files {

// A file, folder, archive or transfer that could not be used as asked.
class FileError : public Error {
public:
    using Error::Error;
};

} // namespace dbmaint::files
