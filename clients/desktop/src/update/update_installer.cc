/*
 * Carries an update from a requested URL and digest to a launched installer. Install runs the
 * steps in order: CheckSignedRelease ties both values to the signed manifest, Download fetches the
 * file hop by hop and returns its digest, and only a matching digest reaches the launcher.
 * Concurrent installs share the set of names being written, guarded by a mutex, and a cancel token
 * from which their requests derive, so closing ends them together. The options are completed in
 * the constructor and only read afterwards.
 */
#include "clients/desktop/src/update/update_installer.h"

#include <utility>

#include "clients/desktop/src/update/https_url.h"
#include "clients/desktop/src/update/installer_folder.h"
#include "clients/desktop/src/update/installer_name.h"
#include "clients/desktop/src/update/installer_sink.h"
#include "clients/desktop/src/update/release_manifest.h"
#include "clients/desktop/src/update/release_version.h"
#include "clients/desktop/src/update/sha256_text.h"
#include "clients/desktop/src/update/update_errors.h"
#include "clients/desktop/src/update/update_settings.h"
#include "platform/core/status_macros.h"
#include "platform/eth/address.h"
#include "platform/http/curl_client.h"
#include "platform/os/errno_error.h"

namespace zelk::desktop::update {
namespace {

// Gives the fixed texts as std::string, because operator+ does not join a string and a string_view
// before C++26.
std::string Text(std::string_view fixed) { return std::string(fixed); }

// Marks a file name as being written for as long as the object lives.
class NameClaim {
 public:
  NameClaim(core::Mutex& mu, std::set<std::string>* names, std::string name)
      : mu_(mu), names_(names), name_(std::move(name)) {
    core::MutexLock lock(mu_);
    // insert reports false in second for a name already present, so of two claims on one name only
    // the first succeeds.
    claimed_ = names_->insert(name_).second;
  }
  ~NameClaim() {
    // A failed claim must leave the set alone: erasing here would release the name while its real
    // holder is still writing.
    if (!claimed_) return;
    core::MutexLock lock(mu_);
    names_->erase(name_);
  }
  bool Claimed() const { return claimed_; }

 private:
  core::Mutex& mu_;
  std::set<std::string>* names_ PT_GUARDED_BY(mu_);
  std::string name_;
  bool claimed_ = false;
};

}  // namespace

// Leaves running_version empty; CheckSignedRelease compares against it, so the caller has to
// supply it.
UpdateInstallerOptions DefaultUpdateInstallerOptions() {
  UpdateInstallerOptions o;
  o.release_host = std::string(kReleaseHost);
  o.signer_address = std::string(kUpdateSignerAddress);
  o.platform_key = std::string(ThisPlatformKey());
  o.folder = DefaultInstallerFolderPath();
  return o;
}

UpdateInstaller::UpdateInstaller(UpdateInstallerOptions options) : options_(std::move(options)) {
  if (options_.manifest_url.empty()) {
    options_.manifest_url = "https://" + options_.release_host + "/desktop/version.json";
  }
  if (options_.download_page.empty()) {
    options_.download_page = "https://" + options_.release_host + "/desktop/";
  }
  // Calling an empty std::function throws, so Install relies on both callables being filled in
  // here.
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  if (!options_.launch) options_.launch = LaunchInstaller;
}

bool UpdateInstaller::OnReleaseHost(const std::string& url) const {
  auto parts = ParseUrl(url);
  return parts && parts->scheme == "https" && parts->host == options_.release_host;
}

core::Result<std::string> UpdateInstaller::Install(const std::string& url,
                                                   const std::string& sha256) {
  const auto now = options_.now();
  auto folder = InstallerFolder::Open(options_.folder);
  // Sweeping comes first, so even a refused request clears old files. A folder that failed to open
  // is reported only after the argument and manifest checks.
  if (folder) folder->Sweep(now);

  auto parts = ParseUrl(url);
  if (!parts) return core::Fail(Text(kUrlInvalid));
  if (parts->scheme != "https" || parts->host != options_.release_host) {
    return core::Fail(Text(kMustBeHttpsOn) + options_.release_host);
  }
  const std::optional<std::string> sha = NormalizeSha256(sha256, /*trim=*/true);
  if (!sha) return core::Fail(Text(kHashInvalid));
  // Passes the parsed URL text and normalized digest, since CheckSignedRelease compares them with
  // the manifest by plain string equality.
  RETURN_IF_ERROR(CheckSignedRelease(parts->text, *sha));

  if (!folder) return core::Fail(Text(kCreateFile) + folder.error().Text());
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // A clock at or before the epoch gives 0; casting -5 to uint64_t would instead give a huge
  // number.
  const std::string name =
      InstallerFileName(secs.count() > 0 ? static_cast<uint64_t>(secs.count()) : 0, parts->path);
  // Must precede the removal below, which would otherwise delete a file another call is
  // downloading. The claim lasts until Install returns, so it also covers the digest check and the
  // launch.
  NameClaim claim(mu_, &writing_, name);
  if (!claim.Claimed()) {
    return core::Fail(Text(kCreateFile) +
                      os::ErrnoError("open " + folder->PathOf(name), EEXIST).Text());
  }
  // A file of this name that no installation is writing is an old one's: it gives way.
  folder->Remove(name);

  ASSIGN_OR_RETURN(std::string got, Download(parts->text, name, *folder));
  if (got != *sha) {
    folder->Remove(name);
    return core::Fail(Text(kShaMismatch));
  }
  const std::string path = folder->PathOf(name);
  // Unlike a digest mismatch, a failed launch leaves the verified file in the folder.
  if (auto st = options_.launch(path); !st) {
    return core::Fail(Text(kCouldNotOpen) + st.error().Text());
  }
  return path;
}

core::Status UpdateInstaller::CheckSignedRelease(const std::string& url, const std::string& sha) {
  auto signer = eth::ParseAddress(options_.signer_address);
  if (!signer) return core::Fail(Text(kSignerNotConfigured));
  http::CurlClient client({.timeout = options_.manifest_timeout,
                           .max_body_bytes = kMaxManifestBytes,
                           .max_redirects = options_.max_redirects,
                           .ca_file = options_.ca_file});
  auto reply = client.Do({.url = options_.manifest_url}, closing_.Child());
  if (!reply) return core::Fail(Text(kManifestUnavailable) + reply.error().Text());
  if (reply->status < 200 || reply->status > 299) {
    return core::Fail(Text(kManifestUnavailable) + "HTTP " + std::to_string(reply->status));
  }
  ASSIGN_OR_RETURN(nlohmann::ordered_json manifest, ParseReleaseManifest(reply->body));
  // The signature is checked before version or asset is read, so neither decision rests on
  // unsigned data.
  if (!VerifyManifestSignature(manifest, *signer)) {
    return core::Fail(Text(kManifestSignatureInvalid));
  }
  auto version = manifest.find("version");
  // The order matters: get<std::string>() throws on a non-string, so presence and type are tested
  // first. A comparison result of 0 is refused too, so the running version is not reinstalled.
  if (version == manifest.end() || !version->is_string() ||
      version->get<std::string>().empty() ||
      CompareVersions(version->get<std::string>(), options_.running_version) <= 0) {
    return core::Fail(Text(kNotNewer));
  }
  const std::optional<ReleaseAsset> asset =
      ResolveReleaseAsset(manifest, options_.platform_key, options_.download_page);
  if (!asset) return core::Fail(Text(kNoInstallerForPlatform));
  if (asset->url != url || asset->sha256 != sha) return core::Fail(Text(kNotTheSignedRelease));
  return {};
}

core::Result<std::string> UpdateInstaller::Download(const std::string& first_url,
                                                    const std::string& name,
                                                    const InstallerFolder& folder) {
  // Redirects are followed here, one hop at a time, so that no hop leaves the release host.
  http::CurlClient client(
      {.timeout = options_.download_timeout, .max_redirects = 0, .ca_file = options_.ca_file});
  // One token spans all hops, so the timeout bounds the whole chain; a token made per hop would
  // restart the limit at every redirect.
  const http::CancelToken whole = closing_.WithTimeout(options_.download_timeout);
  std::string url = first_url;
  for (int hop = 0;; ++hop) {
    InstallerSink sink(folder, name, options_.max_installer_bytes,
                       [this](const std::string& u) { return OnReleaseHost(u); });
    auto reply = client.Do({.url = url, .sink = &sink}, whole);
    if (!reply) {
      // When the sink itself refused the transfer, the error already carries its own text and goes
      // out without the download prefix.
      if (sink.Refused()) return core::Fail(reply.error());
      return core::Fail(Text(kDownloadFailed) + reply.error().Text());
    }
    // A redirect without a target falls through to Finish, which is given its status.
    if (sink.WasRedirect() && !reply->redirect_url.empty()) {
      if (!OnReleaseHost(reply->redirect_url)) return core::Fail(Text(kRedirectedOffHost));
      // With max_redirects at 10, hops 0 to 9 may each be followed; a redirect at hop 10 gives 11
      // > 10 and fails, so at most 11 requests are made.
      if (hop + 1 > options_.max_redirects) {
        return core::Fail(Text(kDownloadFailed) + "stopped after " +
                          std::to_string(options_.max_redirects) + " redirects");
      }
      url = reply->redirect_url;
      continue;
    }
    ASSIGN_OR_RETURN(std::string digest, sink.Finish(reply->status));
    // Reached only once Finish has succeeded; its errors return above without keeping the file.
    // The digest is still uncompared here, so Install removes the file on a mismatch.
    sink.Keep();
    return digest;
  }
}

}  // namespace zelk::desktop::update
