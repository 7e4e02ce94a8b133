#include "p2pnet/identity_key.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/core/status_macros.h"
#include "platform/os/errno_error.h"
#include "platform/os/file.h"
#include "platform/os/file_system.h"

namespace zelk::p2pnet {
namespace {

// A key record is a few dozen bytes; anything much larger is not one.
constexpr size_t kMaxKeyFile = 64 * 1024;

// mkdir -p with mode 0700 for every directory it creates.
core::Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::string at;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    at = dir.substr(0, pos);
    if (at.empty()) continue;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return core::Fail("create identity key directory " + dir + ": " + std::strerror(errno));
    }
  }
  return {};
}

core::Result<libp2p::PrivateKey> CreateKey(const std::string& path) {
  libp2p::PrivateKey key = libp2p::PrivateKey::GenerateEd25519();
  const core::Bytes record = key.Record();
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) RETURN_IF_ERROR(MakeDirs(path.substr(0, slash)));
  auto write = [&]() -> core::Status {
    ASSIGN_OR_RETURN(auto file, os::LocalFileSystem().CreateNew(path, 0600));
    RETURN_IF_ERROR(file->Append(record));
    RETURN_IF_ERROR(file->Sync());
    return file->Close();
  };
  if (auto st = write(); !st) {
    return core::Fail(core::Error::Wrap("write identity key " + path, st.error()));
  }
  return key;
}

}  // namespace

core::Result<libp2p::PrivateKey> LoadOrCreateKey(const std::string& path) {
  if (path.empty()) return libp2p::PrivateKey::GenerateEd25519();
  auto content = os::ReadFileLimited(path, kMaxKeyFile);
  if (!content) {
    // Only a missing file is a first start. Any other failure (permissions, I/O) must not
    // replace the node's identity: the error goes back to the caller.
    if (os::IsNotExist(content.error())) return CreateKey(path);
    return core::Fail(core::Error::Wrap("read identity key " + path, content.error()));
  }
  auto key = libp2p::PrivateKey::FromRecord(core::AsBytes(*content));
  if (!key) return core::Fail(core::Error::Wrap("identity key " + path, key.error()));
  return key;
}

}  // namespace zelk::p2pnet
