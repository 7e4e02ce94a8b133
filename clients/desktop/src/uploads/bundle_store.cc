/*
 * Creates, extends, deletes and sweeps upload bundles on disk. Begin makes an empty file and
 * answers its path, which the caller hands back to Append for each chunk and to Remove; both put
 * it through Resolve before they touch the file. No descriptor stays open between calls, so a
 * bundle's progress lives in the file alone.
 */
#include "clients/desktop/src/uploads/bundle_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "clients/desktop/src/uploads/bundle_name.h"
#include "clients/desktop/src/uploads/random_bytes.h"
#include "clients/desktop/src/uploads/source_allowlist.h"
#include "clients/desktop/src/uploads/system_error_text.h"
#include "platform/core/base64.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::uploads {
namespace {

uint64_t FileSize(const std::filesystem::path& p) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(p, ec);
  // A size that cannot be read is answered as 0, not as an error.
  return ec ? 0 : static_cast<uint64_t>(size);
}

nlohmann::json PathAndSize(const std::filesystem::path& p) {
  return {{"path", p.string()}, {"size", FileSize(p)}};
}

}  // namespace

// Names are compared as they stand, so both paths need to be canonical already: /a/store/x is
// within /a/store, while /a/store-old differs at its last component.
bool PathWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

core::Result<std::filesystem::path> BundleStore::Dir() const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return core::Fail("create upload bundle dir: " + ec.message());
  return dir_;
}

core::Result<std::filesystem::path> BundleStore::Resolve(const std::filesystem::path& path) const {
  ASSIGN_OR_RETURN(std::filesystem::path dir, Dir());
  std::error_code ec;
  // The store's folder is made canonical too; otherwise a data folder reached through a link would
  // never match its own bundles.
  std::optional<std::filesystem::path> store = Canonical(dir, ec);
  if (!store) return core::Fail("upload bundle dir: " + ec.message());
  std::optional<std::filesystem::path> canonical = Canonical(path, ec);
  if (!canonical) return core::Fail("upload bundle path: " + ec.message());
  if (!PathWithin(*canonical, *store)) {
    return core::Fail("upload bundle path is outside the app data directory");
  }
  return *canonical;
}

core::Result<nlohmann::json> BundleStore::Begin(std::string_view file_name) const {
  ASSIGN_OR_RETURN(std::filesystem::path dir, Dir());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::array<uint8_t, 6> random{};
  if (!random_(random)) return core::Fail(std::string("create upload bundle: ") + kRandomSourceFailed);
  // A clock set before 1970 gives a negative count, which would wrap to a huge number once
  // unsigned, so it becomes 0.
  const std::filesystem::path path =
      dir / BundleFileName(secs < 0 ? 0 : static_cast<uint64_t>(secs), random, file_name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::Fail("create upload bundle: " + SystemErrorText(errno));
  ::close(fd);
  return PathAndSize(path);
}

core::Result<nlohmann::json> BundleStore::Append(const std::string& path,
                                                 std::string_view chunk_base64) const {
  ASSIGN_OR_RETURN(std::filesystem::path bundle, Resolve(path));
  // The whole chunk is decoded before the file is opened, so bad base64 leaves the bundle
  // unchanged.
  core::Result<core::Bytes> chunk = core::Base64DecodeStrict(chunk_base64);
  if (!chunk) return core::Fail("chunk is not base64");
  // Without O_CREAT, a bundle deleted since Resolve is an error rather than a new file. O_APPEND
  // adds at the end, so chunks must come in order.
  const int fd = ::open(bundle.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return core::Fail("open upload bundle: " + SystemErrorText(errno));
  core::ByteView rest(*chunk);
  // One write may take only part of the bytes: of 100 with 60 taken, 40 go round again. Bytes
  // already written stay in the file when a later write fails.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close can change errno; a write of 0 bytes sets none, so EIO is reported.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return core::Fail("write upload bundle: " + SystemErrorText(err));
    }
    rest = rest.subspan(static_cast<size_t>(n));
  }
  ::close(fd);
  return PathAndSize(bundle);
}

bool BundleStore::Remove(const std::string& path) const {
  core::Result<std::filesystem::path> bundle = Resolve(path);
  if (!bundle) return false;
  std::error_code ec;
  return std::filesystem::remove(*bundle, ec) && !ec;
}

void BundleStore::RemoveOlderThan(std::chrono::seconds age,
                                  std::filesystem::file_time_type now) const {
  core::Result<std::filesystem::path> dir = Dir();
  if (!dir) return;
  std::error_code ec;
  // The increment(ec) call ends the loop on a failure, where ++ would throw.
  for (auto it = std::filesystem::directory_iterator(*dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code st;
    const auto status = it->symlink_status(st);
    if (st || std::filesystem::is_directory(status) || std::filesystem::is_symlink(status)) {
      continue;
    }
    const auto written = it->last_write_time(st);
    // An entry exactly `age` old stays, as does one dated after `now`, whose difference is
    // negative.
    if (st || now - written <= age) continue;
    std::filesystem::remove(it->path(), st);
  }
}

}  // namespace zelk::desktop::uploads
