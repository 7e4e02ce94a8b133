// An HTTP server on 127.0.0.1 with a port the system chose, serving one handler on a thread of
// its own until the object is dropped; for tests of the clients that reach it.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/http/serve_mux.h"
#include "platform/http/server.h"

namespace zelk::desktop::testing {

class HandlerServer {
 public:
  explicit HandlerServer(http::Handler handler);
  ~HandlerServer();
  HandlerServer(const HandlerServer&) = delete;
  HandlerServer& operator=(const HandlerServer&) = delete;

  // False when listening failed (the test then fails on it).
  bool ok() const { return ok_; }
  uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;

 private:
  std::unique_ptr<http::Server> server_;
  std::future<core::Status> serving_;
  bool ok_ = false;
};

}  // namespace zelk::desktop::testing
