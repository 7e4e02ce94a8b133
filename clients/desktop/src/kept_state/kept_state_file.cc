/*
 * Stores one document, under a header line with its time and digest, in a current and a previous
 * file. Load sorts a path into missing, good or damaged, and Write, Read and Peek act on that
 * result. Write fills a temporary file, moves the current one away according to its check, then
 * commits. Read tries current, then previous, and renames damaged files; Peek makes the same
 * search and moves nothing. Write and Read take mu_, Peek does not.
 */
#include "clients/desktop/src/kept_state/kept_state_file.h"

#include <time.h>

#include <charconv>
#include <fstream>
#include <iterator>

#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/os/atomic_file.h"

namespace zelk::desktop::kept_state {
namespace {

constexpr std::string_view kMagic = "zelk-kept-state 1 ";

std::string DigestHex(std::string_view body) {
  return core::HexEncode(core::Sha256(core::AsBytes(body)));
}

// UTC, with no separators that a file name could not hold: 1700000100 gives "20231114T221500Z".
std::string UtcStamp(int64_t now) {
  const time_t t = static_cast<time_t>(now);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

std::filesystem::path AsideName(const std::filesystem::path& path, int64_t now) {
  const std::string base = path.string() + ".unreadable-" + UtcStamp(now);
  std::filesystem::path name = base;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as a taken name too.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name, ec)); ++n) {
    name = base + "-" + std::to_string(n);
  }
  return name;
}

std::string EncodeKeptState(std::string_view body, int64_t now_unix) {
  std::string out(kMagic);
  out += std::to_string(now_unix);
  out += ' ';
  out += DigestHex(body);
  out += '\n';
  out += body;
  return out;
}

std::optional<KeptDocument> DecodeKeptState(std::string_view text) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  const size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(kMagic.size(), line_end - kMagic.size());
  const size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  int64_t saved_at = 0;
  const std::string_view when = header.substr(0, blank);
  auto [end, ec] = std::from_chars(when.data(), when.data() + when.size(), saved_at);
  // The whole field must be a number: "5x" leaves a character over, "-5" parses but is refused as
  // negative, and a value too large for int64_t sets ec.
  if (ec != std::errc() || end != when.data() + when.size() || saved_at < 0) return std::nullopt;
  const std::string_view digest = header.substr(blank + 1);
  std::string_view body = text.substr(line_end + 1);
  // The size is compared first, so an oversized body is refused without being hashed.
  if (body.size() > kMaxKeptDocument || digest != DigestHex(body)) return std::nullopt;
  // The generation stays empty here; Read and Peek fill it in from the path they loaded.
  return KeptDocument{std::string(body), "", saved_at};
}

KeptStateFile::KeptStateFile(std::filesystem::path dir, os::FileSystem& fs)
    : dir_(std::move(dir)), fs_(&fs) {}

std::filesystem::path KeptStateFile::CurrentPath() const { return dir_ / kKeptStateFile; }
std::filesystem::path KeptStateFile::PreviousPath() const { return dir_ / kPreviousFile; }

KeptStateFile::Check KeptStateFile::Load(const std::filesystem::path& path,
                                         KeptDocument& out) const {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return Check::kMissing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Check::kDamaged;
  // The header and the largest body, and one byte more to tell a longer file; read as it comes
  // (a buffer of the largest size, zeroed first, cost every start's read 32 MiB of pages).
  const size_t most = kMaxKeptDocument + 256;
  std::string text;
  char chunk[64 * 1024];
  // The last, short read sets the stream's fail state but still has a count, so its bytes are
  // appended; the read after it counts 0 and ends the loop.
  while (text.size() <= most && in.read(chunk, sizeof chunk).gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (text.size() > most) return Check::kDamaged;
  auto decoded = DecodeKeptState(text);
  if (!decoded) return Check::kDamaged;
  out = std::move(*decoded);
  return Check::kGood;
}

core::Status KeptStateFile::Write(std::string_view body, int64_t now_unix) {
  if (body.size() > kMaxKeptDocument) {
    return core::Fail("kept state too large: " + std::to_string(body.size()) + " bytes");
  }
  std::lock_guard lock(mu_);
  const std::string current = CurrentPath().string();
  // The new text goes into the temporary file before the current one moves, so a failure in these
  // two steps leaves both generations in place.
  ASSIGN_OR_RETURN(os::AtomicFile file, os::AtomicFile::Create(*fs_, current));
  RETURN_IF_ERROR(file.Append(core::AsBytes(EncodeKeptState(body, now_unix))));
  KeptDocument held;
  // Only a file that checks out may replace the previous generation; the text loaded into held is
  // not used.
  switch (Load(CurrentPath(), held)) {
    case Check::kGood:
      // The document before this one stays as the previous generation.
      RETURN_IF_ERROR(fs_->Rename(current, PreviousPath().string()));
      break;
    case Check::kDamaged:
      // Never written over: kept under a name of its own, the previous generation untouched.
      RETURN_IF_ERROR(fs_->Rename(current, AsideName(CurrentPath(), now_unix).string()));
      break;
    case Check::kMissing:
      break;
  }
  // If this fails after a rename above, the last good document stands as the previous generation,
  // where Read finds it.
  return file.Commit(current, [](std::string_view) {});
}

std::optional<KeptDocument> KeptStateFile::Read(int64_t now_unix,
                                                std::vector<std::string>& set_aside) {
  std::lock_guard lock(mu_);
  for (const auto& [path, generation] :
       {std::pair{CurrentPath(), "current"}, std::pair{PreviousPath(), "previous"}}) {
    KeptDocument doc;
    switch (Load(path, doc)) {
      case Check::kGood:
        doc.generation = generation;
        return doc;
      case Check::kDamaged: {
        const std::filesystem::path aside = AsideName(path, now_unix);
        // Only a rename that worked is reported; either way the search goes on to the next file.
        if (fs_->Rename(path.string(), aside.string())) set_aside.push_back(aside.string());
        break;
      }
      case Check::kMissing:
        break;
    }
  }
  return std::nullopt;
}

std::optional<KeptDocument> KeptStateFile::Peek() const {
  for (const auto& [path, generation] :
       {std::pair{CurrentPath(), "current"}, std::pair{PreviousPath(), "previous"}}) {
    KeptDocument doc;
    if (Load(path, doc) == Check::kGood) {
      doc.generation = generation;
      return doc;
    }
  }
  return std::nullopt;
}

}  // namespace zelk::desktop::kept_state
