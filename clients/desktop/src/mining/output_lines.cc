/*
 * Turns raw output bytes into trimmed, valid UTF-8 log lines. Feed gathers bytes until a line feed
 * or the length limit, Emit tidies the result and hands it on, and ReadOutputLines drives both
 * from a descriptor.
 */
#include "clients/desktop/src/mining/output_lines.h"

#include <unistd.h>

#include <cerrno>

#include "platform/core/strconv.h"

namespace zelk::desktop::mining {

std::string ToValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const core::Rune r = core::DecodeRune(bytes, i);
    if (!r.valid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

void OutputLines::Emit(std::string_view raw) {
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  const std::string text = ToValidUtf8(raw);
  const std::string_view trimmed = core::TrimSpace(text);
  if (!trimmed.empty()) sink_(std::string(trimmed));
}

void OutputLines::Feed(std::string_view piece) {
  while (!piece.empty()) {
    const size_t lf = piece.find('\n');
    // Never 0, because a full buffer is emitted and cleared below. With 16380 bytes pending the
    // room is 4: a line feed at index 4 still completes the line, while one at index 5 leaves the
    // fifth byte to start the next.
    const size_t room = kMaxOutputLineBytes - pending_.size();
    if (lf != std::string_view::npos && lf <= room) {
      pending_.append(piece.substr(0, lf));
      Emit(pending_);
      pending_.clear();
      piece.remove_prefix(lf + 1);
      continue;
    }
    const size_t take = std::min(room, piece.size());
    pending_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (pending_.size() == kMaxOutputLineBytes) {
      Emit(pending_);
      pending_.clear();
    }
  }
}

void OutputLines::Finish() {
  if (!pending_.empty()) Emit(pending_);
  pending_.clear();
}

void ReadOutputLines(int fd, const OutputLines::Sink& sink) {
  OutputLines lines(sink);
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  // A read error ends here too, so the last partial line is still delivered.
  lines.Finish();
}

}  // namespace zelk::desktop::mining
