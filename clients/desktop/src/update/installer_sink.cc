/*
 * Turns the replies of one download into a hashed file on disk. Begin decides from the head
 * whether a file is made, Write counts, hashes and writes each piece, and Finish syncs, closes and
 * gives the digest. A refusal in Begin or Write sets a flag by which the caller can tell the
 * sink's own error from the transfer's.
 */
#include "clients/desktop/src/update/installer_sink.h"

#include <charconv>

#include "clients/desktop/src/update/update_errors.h"
#include "platform/core/strconv.h"
#include "platform/http/status_text.h"

namespace zelk::desktop::update {

std::string StatusFailureText(int status) {
  std::string_view reason = http::StatusText(status);
  std::string text(kDownloadFailed);
  text += "HTTP " + std::to_string(status) + " ";
  text += reason.empty() ? std::string_view("<unknown status code>") : reason;
  return text;
}

InstallerSink::InstallerSink(const InstallerFolder& folder, std::string name, uint64_t max_bytes,
                             std::function<bool(const std::string&)> on_release_host)
    : folder_(folder),
      name_(std::move(name)),
      max_bytes_(max_bytes),
      on_release_host_(std::move(on_release_host)) {}

InstallerSink::~InstallerSink() {
  // Closed before it is removed. created_ guards the removal: a name that CreateNew failed on does
  // not belong to this sink.
  file_.reset();
  if (created_ && !keep_) folder_.Remove(name_);
}

core::Status InstallerSink::Refuse(std::string text) {
  refused_ = true;
  return core::Fail(std::move(text));
}

core::Status InstallerSink::Begin(const http::Response& head) {
  // Set anew by each Begin. A 3xx without Location is not a redirect here and is refused by the
  // status check below.
  redirect_ = head.status >= 300 && head.status <= 399 && head.header.Has("Location");
  if (redirect_) return {};
  if (head.status < 200 || head.status > 299) return Refuse(StatusFailureText(head.status));
  if (!on_release_host_(head.url)) return Refuse(std::string(kRedirectedOffHost));
  if (head.header.Has("Content-Length")) {
    const std::string declared(core::TrimSpace(head.header.Get("Content-Length")));
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    const bool parsed = ec == std::errc() && end == declared.data() + declared.size();
    // A number too large for 64 bits counts as too large. Text that is no plain number is passed
    // over, since Write still enforces the cap.
    if ((parsed && length > max_bytes_) || ec == std::errc::result_out_of_range) {
      return Refuse(std::string(kTooLarge));
    }
  }
  auto file = folder_.CreateNew(name_);
  if (!file) return Refuse(std::string(kCreateFile) + file.error().Text());
  created_ = true;
  file_ = std::move(*file);
  return {};
}

core::Status InstallerSink::Write(std::string_view piece) {
  if (redirect_) return {};  // a redirect's own body: dropped
  total_ += piece.size();
  // Checked before hashing and writing, so the file never grows past the cap; a total equal to it
  // passes.
  if (total_ > max_bytes_) return Refuse(std::string(kTooLarge));
  sha_.Update(piece);
  if (auto st = file_->Write(core::AsBytes(piece)); !st) {
    return Refuse(std::string(kWriteFile) + st.error().Text());
  }
  return {};
}

core::Result<std::string> InstallerSink::Finish(int status) {
  if (!file_) return core::Fail(StatusFailureText(status));
  if (auto st = file_->Sync(); !st) return core::Fail(std::string(kWriteFile) + st.error().Text());
  if (auto st = file_->Close(); !st) {
    return core::Fail(std::string(kWriteFile) + st.error().Text());
  }
  file_.reset();
  return sha_.FinishHex();
}

}  // namespace zelk::desktop::update
