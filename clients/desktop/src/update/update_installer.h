// The native half of update installation. The page hands over the installer's URL and digest,
// which it read from the release manifest; none of that is trusted here. Before anything is
// downloaded the installer fetches the manifest itself, checks its signature against the
// release signer's address, and requires the URL and digest to be the ones the signed manifest
// gives for this platform. The download goes to a private per-user folder, never whole into
// memory, follows redirects only on HTTPS within the release host, stops at the size cap, and
// is handed to the system's package installer only when its SHA-256 matches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "clients/desktop/src/update/installer_folder.h"
#include "clients/desktop/src/update/installer_launch.h"
#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::update {

inline constexpr uint64_t kMaxInstallerBytes = 629145600;  // 600 MiB, inclusive

struct UpdateInstallerOptions {
  // The release host's name; the manifest and the installers are served from it over HTTPS.
  std::string release_host;
  // "https://<host>/desktop/version.json" and "https://<host>/desktop/" unless set.
  std::string manifest_url;
  std::string download_page;
  // "0x" and 40 hexadecimal digits; empty refuses every installation.
  std::string signer_address;
  // The manifest member naming this platform's installer ("linux_x64").
  std::string platform_key;
  // The running client's version. A signed manifest that is not newer is refused: an old
  // release's genuine manifest, served again, must not take the client back to it.
  std::string running_version;
  // Where installers are written (DefaultInstallerFolderPath() unless set).
  std::string folder;
  uint64_t max_installer_bytes = kMaxInstallerBytes;
  int max_redirects = 10;
  std::chrono::seconds download_timeout{600};
  std::chrono::seconds manifest_timeout{10};
  // A CA file trusted besides the system's store: only tests, which serve the release host
  // under a certificate of their own, set it.
  std::string ca_file;
  // The clock of file names and of the sweep; the system clock unless set.
  std::function<std::chrono::system_clock::time_point()> now;
  // Hands a verified installer over; LaunchInstaller unless set.
  InstallerLauncher launch;
};

// This build's settings (update_settings.h) for this platform.
UpdateInstallerOptions DefaultUpdateInstallerOptions();

class UpdateInstaller {
 public:
  explicit UpdateInstaller(UpdateInstallerOptions options);

  // Installs the release at `url` with digest `sha256` (as the command `update_install` gets
  // them): sweeps old installers, checks the arguments, verifies the signed manifest, downloads,
  // checks the digest and starts the installer without waiting for it. The full path of the
  // installer file on success. Errors: the texts of update_errors.h, in that order of checks.
  // Safe to call from several threads at once.
  [[nodiscard]] core::Result<std::string> Install(const std::string& url,
                                                  const std::string& sha256);

  // At the application's exit: ends the requests in flight (their installs fail) and makes
  // later ones fail at once, so no command waits out a download of minutes.
  void Close() { closing_.Cancel(); }

 private:
  [[nodiscard]] core::Status CheckSignedRelease(const std::string& url, const std::string& sha);
  [[nodiscard]] core::Result<std::string> Download(const std::string& url, const std::string& name,
                                                   const InstallerFolder& folder);
  bool OnReleaseHost(const std::string& url) const;

  UpdateInstallerOptions options_;
  http::CancelToken closing_;
  core::Mutex mu_;
  std::set<std::string> writing_ GUARDED_BY(mu_);  // names being downloaded now
};

}  // namespace zelk::desktop::update
