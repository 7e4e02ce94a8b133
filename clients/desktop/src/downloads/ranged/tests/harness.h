// What the ranged download tests share: a downloads directory, a recording event sink, plain
// clients (loopback allowed) and the download registry over them, with small chunks.
#pragma once

#include <sys/resource.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/desktop/src/downloads/files/record_writer.h"
#include "clients/desktop/src/downloads/files/tests/recording_sink.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "clients/desktop/src/downloads/ranged/ranged_downloads.h"
#include "platform/http/curl_client.h"

namespace zelk::desktop::downloads::testing {

inline http::ClientOptions NoRedirects() {
  http::ClientOptions o;
  o.max_redirects = 0;
  return o;
}

struct Harness {
  // The record files are written through `records` when given.
  explicit Harness(uint64_t chunk_size = 1024, decltype(RangedOptions::check_file) check = {},
                   PartFiles* parts = nullptr, os::FileSystem* records = nullptr)
      : chunk_size(chunk_size), check(std::move(check)), writers(records) {
    Reopen(parts);
  }
  // A new run of the program over the same folder (its part files' writes through `parts` when
  // given).
  void Reopen(PartFiles* parts = nullptr) {
    ranged.reset();
    RangedOptions o;
    o.check_file = check;
    o.dir = dir.Path() / "downloads";
    o.events = &events;
    o.gateway = &gateway;
    o.retrieval = &retrieval;
    o.writers = &writers;
    o.chunk_size = chunk_size;
    o.part_files = parts;
    ranged = std::make_unique<RangedDownloads>(std::move(o));
  }
  std::filesystem::path Downloads() const { return dir.Path() / "downloads"; }

  const uint64_t chunk_size;
  const decltype(RangedOptions::check_file) check;

  TempDir dir;
  RecordingSink events;
  http::CurlClient gateway;
  http::CurlClient retrieval{NoRedirects()};
  RecordWriters writers;
  std::unique_ptr<RangedDownloads> ranged;
};

// Bytes that differ from position to position.
inline std::string Content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 7) % 251);
  return s;
}

inline constexpr uint64_t kMiB = 1 << 20;

// A status's error text, or "" for success.
inline std::string ErrorText(const core::Status& s) { return s ? "" : s.error().Text(); }

// The minor page faults of the whole process so far.
inline long MinorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

inline std::string HeadReply(size_t length, const std::string& extra = "") {
  return "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

}  // namespace zelk::desktop::downloads::testing
