/*
 * Runs an HTTP server on a loopback port for the life of the object; the constructor binds before
 * it starts the serving thread, so the port is known once it returns.
 */
#include "clients/desktop/src/testing/handler_server.h"

#include <chrono>

namespace zelk::desktop::testing {

HandlerServer::HandlerServer(http::Handler handler)
    : server_(std::make_unique<http::Server>(std::move(handler))) {
  ok_ = server_->Listen("127.0.0.1:0").has_value();
  if (ok_) serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
}

HandlerServer::~HandlerServer() {
  // When listening failed, no thread was started and serving_ holds no result to wait for.
  if (!ok_) return;
  (void)server_->Shutdown(http::Server::Clock::now() + std::chrono::seconds(5));
  (void)serving_.get();
}

uint16_t HandlerServer::port() const { return server_->Port(); }

std::string HandlerServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

}  // namespace zelk::desktop::testing
