// The body of an installer download, streamed into its file: the reply's status, URL and
// declared length are checked before the file is made, and every piece is counted against the
// size cap, hashed and written as it arrives, so the installer is never held in memory. The
// body of a redirect reply is read and dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "clients/desktop/src/update/installer_folder.h"
#include "clients/desktop/src/update/sha256_text.h"
#include "platform/http/client.h"
#include "platform/os/file.h"

namespace zelk::desktop::update {

class InstallerSink final : public http::BodySink {
 public:
  // `on_release_host` says whether a URL is HTTPS on the release host. The file `name` in
  // `folder` is made only for a final reply that passes every check.
  InstallerSink(const InstallerFolder& folder, std::string name, uint64_t max_bytes,
                std::function<bool(const std::string& url)> on_release_host);
  // Removes a file left incomplete.
  ~InstallerSink() override;

  core::Status Begin(const http::Response& head) override;
  core::Status Write(std::string_view piece) override;

  // True when the sink itself ended the transfer (its error is then the request's).
  bool Refused() const { return refused_; }
  // True when the reply was a redirect whose body was dropped.
  bool WasRedirect() const { return redirect_; }

  // After a complete body: flushes and closes the file and gives its SHA-256 (lower-case hex).
  // Errors: "write update file: <cause>", or "update download failed: HTTP ..." when no file
  // was made (a redirect without a target).
  [[nodiscard]] core::Result<std::string> Finish(int status);

  // Leaves the finished file in place (the destructor would remove it otherwise).
  void Keep() { keep_ = true; }

 private:
  core::Status Refuse(std::string text);

  const InstallerFolder& folder_;
  std::string name_;
  uint64_t max_bytes_;
  std::function<bool(const std::string&)> on_release_host_;
  bool redirect_ = false;
  bool refused_ = false;
  bool keep_ = false;
  uint64_t total_ = 0;
  std::optional<os::File> file_;
  bool created_ = false;
  Sha256Stream sha_;
};

// "update download failed: HTTP <code> <reason>", "<unknown status code>" without a reason.
std::string StatusFailureText(int status);

}  // namespace zelk::desktop::update
