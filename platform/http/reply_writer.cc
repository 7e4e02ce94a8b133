/*
 * Collects a handler's status, header fields, body bytes and optional file range, then turns them
 * into one Reply with a formatted head. The first WriteHeader, Write or SendFile fixes the head,
 * and later header changes land in a spare object. Body bytes go before the file range, so Write
 * and SendFile both fail once a file is set. Take comes last, because it moves the collected reply
 * out of the writer.
 */
#include "platform/http/reply_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/core/strconv.h"
#include "platform/http/errors.h"
#include "platform/http/status_text.h"

namespace zelk::http {
namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT" for now, made once a second per thread.
const std::string& DateNow() {
  thread_local std::time_t cached = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached) {
    cached = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
  }
  return text;
}

// What Go's content sniffing decides for the two cases our handlers produce: text or bytes.
std::string_view SniffContentType(std::string_view body) {
  for (unsigned char c : body.substr(0, 512)) {
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, count as text, where a
    // signed char would make them negative and so look like control bytes.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// The first bytes of the body for sniffing: the written ones, else the file's.
std::string SniffBytes(const Reply& r) {
  // Written bytes come first on the wire, so they alone decide when there are some, even fewer
  // than 512. A failed file read gives an empty sample, which counts as text.
  if (!r.body.empty() || r.file_fd < 0 || r.file_length == 0) return r.body.substr(0, 512);
  std::string out(static_cast<size_t>(std::min<uint64_t>(r.file_length, 512)), '\0');
  ssize_t n = ::pread(r.file_fd, out.data(), out.size(), static_cast<off_t>(r.file_offset));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A header value as Go writes it: CR and LF become spaces, so a value cannot add a field.
void AppendSanitized(std::string& out, std::string_view value) {
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

bool BodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this reply.
Reply::Reply(Reply&& other) noexcept
    : head(std::move(other.head)),
      body(std::move(other.body)),
      file_fd(std::exchange(other.file_fd, -1)),
      file_offset(other.file_offset),
      file_length(other.file_length),
      held(std::move(other.held)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (file_fd >= 0) ::close(file_fd);
    head = std::move(other.head);
    body = std::move(other.body);
    file_fd = std::exchange(other.file_fd, -1);
    file_offset = other.file_offset;
    file_length = other.file_length;
    held = std::move(other.held);
  }
  return *this;
}

Reply::~Reply() {
  if (file_fd >= 0) ::close(file_fd);
}

void ReplyWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
  written_ = true;
}

core::Status ReplyWriter::Write(std::string_view bytes) {
  WriteHeader(200);
  if (reply_.file_fd >= 0) return core::Fail("http: write after the file body");
  reply_.body.append(bytes);
  return {};
}

core::Status ReplyWriter::SetReadDeadline(std::chrono::steady_clock::time_point deadline) {
  stream_.SetReadDeadline(deadline);
  return {};
}

core::Status ReplyWriter::SendFile(int fd, uint64_t offset, uint64_t length) {
  WriteHeader(200);
  if (reply_.file_fd >= 0) return core::Fail("http: write after the file body");
  // The duplicate shares its file position with the caller's descriptor, which is why the range is
  // kept as an explicit offset and SniffBytes uses pread.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return core::Fail("dup: " + ErrnoText(errno));
  reply_.file_fd = copy;
  reply_.file_offset = offset;
  reply_.file_length = length;
  return {};
}

void ReplyWriter::HoldUntilSent(std::shared_ptr<void> held) {
  if (held) reply_.held.push_back(std::move(held));
}

Reply ReplyWriter::Take(bool head_request, bool keep_alive) {
  int status = Status();
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  const std::string_view reason = StatusText(status);
  if (reason.empty()) {
    out += "status code " + std::to_string(status);
  } else {
    out += reason;
  }
  out += "\r\n";
  bool allowed = BodyAllowed(status);
  uint64_t length = reply_.body.size() + (reply_.file_fd >= 0 ? reply_.file_length : 0);
  if (allowed && length > 0 && !header_.Has("Content-Type")) {
    header_.Set("Content-Type", SniffContentType(SniffBytes(reply_)));
  }
  if (!header_.Has("Date")) out.append("Date: ").append(DateNow()).append("\r\n");
  // A HEAD handler may state a length without writing a body. With "Content-Length: 5000" and
  // nothing written, that field is kept; with 12 bytes written, it is dropped and 12 is sent
  // instead.
  bool keep_length = head_request && length == 0 && header_.Has("Content-Length");
  for (const auto& [name, value] : header_.Fields()) {
    // These two fields are settled here from the collected body and `keep_alive`, so the handler's
    // copies are left out to avoid sending a second, conflicting one.
    if (core::EqualFoldASCII(name, "Connection") ||
        (core::EqualFoldASCII(name, "Content-Length") && !keep_length)) {
      continue;
    }
    AppendSanitized(out, name);
    out += ": ";
    AppendSanitized(out, value);
    out += "\r\n";
  }
  if (allowed && !keep_length) out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  Reply r = std::move(reply_);
  r.head = std::move(out);
  // The head already carries the length, so a HEAD reply still tells the size of the body dropped
  // here. The descriptor is closed now and set to -1, so the destructor leaves it alone.
  if (head_request || !allowed) {
    r.body.clear();
    if (r.file_fd >= 0) ::close(std::exchange(r.file_fd, -1));
    r.file_length = 0;
  }
  return r;
}

}  // namespace zelk::http
