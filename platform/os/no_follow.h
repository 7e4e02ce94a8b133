// Folders and files opened without following symbolic links, for places other accounts may
// write (the machine-wide lock folder under /var/tmp). A link planted at such a path would
// otherwise turn our mkdir, chmod or truncate onto a file of the link's choosing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/error.h"
#include "platform/os/file.h"

namespace zelk::os {

// The directory `path` (absolute, or relative to the working directory), opened one element
// at a time with O_DIRECTORY|O_NOFOLLOW from the root (or the working directory). With
// `create`, a missing element is made with `perm` (without its special bits; the umask
// applies). Every element must be a directory owned by root or by this process's effective
// user. A symbolic link is followed only when root or this user owns it and the folder that
// holds it, and no other account may write to that folder; any other link is refused. When this call made the last element, it sets `perm` on it
// through its descriptor, special bits included (the umask narrowed the mode); an existing
// folder keeps its mode. Errors: "mkdir %s: %v", "open %s: %v", "%s is a symbolic link, not a
// directory" (whichever element), "%s is not a directory", "%s is owned by uid %d, neither
// root nor this user".
core::Result<File> OpenOwnedDir(const std::string& path, uint32_t perm, bool create);

// `name` in the open directory `dir` (whose path is `dir_path`), opened for reading and
// writing and created with `perm` when missing (never truncated), without following a
// symbolic link. Only a regular file with one link is accepted: a hard link to another file
// would let whoever placed it have that file changed. Its mode is set to `perm` when this
// process owns it (ignoring a failure). Errors: "open %s: %v", "%s is a symbolic link, not a
// file", "%s is not a regular file with a single link".
core::Result<File> OpenPlainFileIn(const File& dir, const std::string& dir_path,
                                   const std::string& name, uint32_t perm);

}  // namespace zelk::os
