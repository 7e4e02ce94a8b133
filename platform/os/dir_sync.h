// Flushing a directory, so that a rename or a new entry in it survives a crash. Windows has no
// such flush (its renames are journalled) and reports success.
#pragma once

#include <string>

#include "platform/core/error.h"

namespace zelk::os {

// fsync of the directory itself. Failures are errno errors ("sync <dir>: ...").
core::Status SyncDir(const std::string& dir);

// The file system cannot flush a directory: EINVAL or ENOTSUP/EOPNOTSUPP. Callers log these
// and go on, since the rename before the flush is atomic all the same.
bool IsUnsupportedDirSync(const core::Error& e);

}  // namespace zelk::os
