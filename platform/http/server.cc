#include "platform/http/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/core/status_macros.h"

namespace zelk::http {
namespace {

// How long a worker thread waits for a next connection before it ends.
constexpr auto kWorkerIdle = std::chrono::seconds(30);

}  // namespace

Server::Server(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(options) {}

Server::~Server() {
  Close();
  std::unique_lock lock(mu_);
  work_.notify_all();
  changed_.wait(lock, [&] { return workers_ == 0; });
}

core::Status Server::Listen(std::string_view address) {
  ASSIGN_OR_RETURN(Listener l, Listener::Listen(address));
  port_ = l.Port();
  address_ = l.Address();
  listener_.emplace(std::move(l));
  return {};
}

core::Status Server::ListenAndServe(std::string_view address) {
  RETURN_IF_ERROR(Listen(address));
  return Serve();
}

core::Status Server::Serve() {
  if (!listener_) return core::Fail("http: Serve called without a listener");
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (closing_) return {};
    }
    int fd = listener_->Accept();
    if (fd < 0) {
      std::lock_guard lock(mu_);
      if (closing_) return {};
      return core::Fail("accept tcp " + address_ + ": failed");
    }
    Dispatch(fd);
  }
}

void Server::Dispatch(int fd) {
  std::unique_lock lock(mu_);
  if (closing_ || conns_.size() + pending_.size() >= options_.max_connections) {
    lock.unlock();
    ::close(fd);
    return;
  }
  pending_.push_back(fd);
  if (idle_workers_ > pending_.size() - 1) {
    work_.notify_one();
    return;
  }
  ++workers_;
  lock.unlock();
  std::thread([this] { WorkerLoop(); }).detach();
}

void Server::WorkerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (pending_.empty()) {
      if (closing_) break;
      ++idle_workers_;
      bool got = work_.wait_for(lock, kWorkerIdle, [&] { return !pending_.empty() || closing_; });
      --idle_workers_;
      if (!got || pending_.empty()) break;
    }
    int fd = pending_.front();
    pending_.pop_front();
    lock.unlock();
    ServeOne(fd);
    lock.lock();
  }
  --workers_;
  changed_.notify_all();
}

void Server::ServeOne(int fd) {
  ConnectionState conn;
  conn.fd = fd;
  {
    std::lock_guard lock(mu_);
    conns_.insert(&conn);
  }
  ServeConnection(conn, handler_, options_, *this, Clock::now());
  std::lock_guard lock(mu_);
  conns_.erase(&conn);
  // Closed under the lock, so that a shutdown never acts on a descriptor number that has
  // been given to someone else.
  ::close(fd);
  changed_.notify_all();
}

bool Server::EnterIdle(ConnectionState& conn) {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  conn.idle = true;
  return true;
}

void Server::LeaveIdle(ConnectionState& conn) {
  std::lock_guard lock(mu_);
  conn.idle = false;
}

bool Server::Closing() const {
  std::lock_guard lock(mu_);
  return closing_;
}

size_t Server::OpenConnections() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

void Server::ForceCloseLocked() {
  for (ConnectionState* c : conns_) {
    ::shutdown(c->fd, SHUT_RDWR);
    c->context.Cancel();
  }
  for (int fd : pending_) ::close(fd);
  pending_.clear();
}

core::Status Server::Shutdown(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!closing_) {
    closing_ = true;
    if (listener_) listener_->Wake();
    work_.notify_all();
  }
  for (;;) {
    // Idle connections close now; busy ones close after their reply (they see closing_).
    for (ConnectionState* c : conns_) {
      if (c->idle) ::shutdown(c->fd, SHUT_RDWR);
    }
    for (int fd : pending_) ::close(fd);
    pending_.clear();
    if (conns_.empty()) return {};
    // Woken when a connection ends; a short period catches connections that turned idle.
    auto next = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
    changed_.wait_until(lock, next);
    if (Clock::now() >= deadline && !conns_.empty()) {
      ForceCloseLocked();
      return core::Fail(DeadlineExceededError());
    }
  }
}

void Server::Close() {
  std::lock_guard lock(mu_);
  if (!closing_) {
    closing_ = true;
    if (listener_) listener_->Wake();
    work_.notify_all();
  }
  ForceCloseLocked();
}

}  // namespace zelk::http
