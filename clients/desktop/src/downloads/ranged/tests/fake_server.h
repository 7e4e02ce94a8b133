// A scripted HTTP peer on 127.0.0.1 for the download tests: a gateway, a retrieval node or both.
// Each request is parsed into method, path and lower-cased header names and handed to the
// script, which answers the raw reply; every request is recorded.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/tests/loopback_server.h"

namespace zelk::desktop::downloads::testing {

// Turns the raw text of each loopback request into a record that tests can inspect and the script
// can answer from. The request is stored before the script runs, so a test sees it even while its
// reply is held back. The list is shared between the serving side and the test and is guarded by
// the mutex, which is not held during the script.
struct SeenRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> header;
};

class FakeServer {
 public:
  using Script = std::function<std::string(const SeenRequest&)>;

  explicit FakeServer(Script script)
      : script_(std::move(script)), server_([this](const std::string& raw) { return Serve(raw); }) {}

  std::string Url(const std::string& path = "") const { return server_.Url(path); }
  // Returns a copy, since more requests may be appended while the caller reads.
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Counts by prefix and over all methods, so a HEAD to the same path is included.
  int Count(const std::string& path_prefix) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const SeenRequest& r) {
      return r.path.starts_with(path_prefix);
    }));
  }

  static std::string Reply(int status, const std::string& body, const std::string& headers = "") {
    return http::testing::LoopbackServer::Reply(status, body, headers);
  }
  // A 206 answer of bytes [start, end] of `content`.
  static std::string Partial(const std::string& content, const SeenRequest& r) {
    auto [start, end] = Range(r);
    // Both ends are inclusive, hence the + 1: for 5000 bytes, a range of 4096-4999 gives a body of
    // 904 bytes.
    return Reply(206, content.substr(start, end - start + 1),
                 "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                     std::to_string(content.size()) + "\r\n");
  }
  // Needs a range with both ends written out, as std::stoul throws on an empty one. Without the
  // header it gives {0, 0}, the same as a request for the first byte.
  static std::pair<size_t, size_t> Range(const SeenRequest& r) {
    auto it = r.header.find("range");
    if (it == r.header.end()) return {0, 0};
    // Skips the six characters of "bytes=", so "bytes=1024-2047" yields {1024, 2047}.
    const std::string v = it->second.substr(6);
    const size_t dash = v.find('-');
    return {std::stoul(v.substr(0, dash)), std::stoul(v.substr(dash + 1))};
  }

 private:
  std::string Serve(const std::string& raw) {
    SeenRequest r;
    const size_t line_end = raw.find("\r\n");
    const std::string line = raw.substr(0, line_end);
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t at = line_end + 2;
    while (at < raw.size()) {
      const size_t end = raw.find("\r\n", at);
      // An empty line ends the headers; a body after it is not read.
      if (end == std::string::npos || end == at) break;
      const std::string h = raw.substr(at, end - at);
      const size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        // Lower-casing lets Range find its header however the client wrote it. A repeated header
        // keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.header[name] = value;
      }
      at = end + 2;
    }
    {
      std::lock_guard lock(mu_);
      seen_.push_back(r);
    }
    // Called outside the lock, so a script may block, or call Seen or Count, without deadlocking.
    return script_(r);
  }

  Script script_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  // Declared last so that it is built after the script, mutex and list its callback uses, and
  // destroyed before them.
  http::testing::LoopbackServer server_;
};

}  // namespace zelk::desktop::downloads::testing
