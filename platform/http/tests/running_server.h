// A server on 127.0.0.1:0 serving a route table on a thread of its own (its non-blocking
// routes on the I/O threads unless the options name a filter), shut down (5 s of grace) when
// the value goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "platform/http/server.h"

namespace zelk::http::testing {

class Running {
 public:
  explicit Running(const ServeMux& mux, ServerOptions options = {})
      : server_(mux.AsHandler(), WithFilter(mux, std::move(options))) {
    auto st = server_.Listen("127.0.0.1:0");
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    serving_ = std::async(std::launch::async, [this] { return server_.Serve(); });
  }
  ~Running() {
    (void)server_.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (serving_.valid()) serving_.wait();
  }
  Server& server() { return server_; }
  int Port() const { return server_.Port(); }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + std::string(path);
  }
  core::Status Served() { return serving_.get(); }

 private:
  static ServerOptions WithFilter(const ServeMux& mux, ServerOptions options) {
    if (!options.non_blocking) options.non_blocking = mux.NonBlockingRequests();
    return options;
  }

  Server server_;
  std::future<core::Status> serving_;
};

}  // namespace zelk::http::testing
