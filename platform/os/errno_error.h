// Errors of system calls. Each carries the call's errno as its identity (codespace "os.errno",
// code = errno), so callers test for a condition with Is(ErrnoKind(ENOENT)) instead of
// reading texts. Texts follow Go's os.PathError form: "<op> <path>: <lower-case reason>".
#pragma once

#include <string_view>
#include <system_error>

#include "platform/core/error.h"

namespace zelk::os {

inline constexpr std::string_view kErrnoCodespace = "os.errno";

constexpr core::ErrorKind ErrnoKind(int err) {
  return core::ErrorKind{kErrnoCodespace, static_cast<uint32_t>(err)};
}

// The reason text of an errno as Go prints it ("no such file or directory").
std::string ErrnoText(int err);

// "<context>: <reason>" of kind ErrnoKind(err).
core::Error ErrnoError(std::string_view context, int err);

// "<context>: <ec.message()>" of a standard library failure, as the library words the reason;
// of kind ErrnoKind(ec.value()) when the code is an errno (the system or generic category).
core::Error ErrorCodeError(std::string_view context, const std::error_code& ec);

// The errno an error (or one it wraps) carries, or 0.
int ErrnoOf(const core::Error& e);

// The file or directory does not exist.
bool IsNotExist(const core::Error& e);

}  // namespace zelk::os
