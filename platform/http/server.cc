#include "platform/http/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <exception>
#include <system_error>

#include "platform/core/status_macros.h"
#include "platform/http/errors.h"

namespace zelk::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How long accepting pauses when the process is out of descriptors or memory.
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);

bool IsErrno(const boost::system::error_code& ec, int err) {
  return ec.category() == boost::system::system_category() && ec.value() == err;
}

}  // namespace

Server::Server(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  workers_.emplace(options_.max_workers, options_.max_queued, options_.start_worker);
}

Server::~Server() {
  Close();
  // Handlers end first (their sockets are shut down and their contexts cancelled); their
  // connections then close on the I/O threads.
  workers_.reset();
  {
    std::unique_lock lock(mu_);
    while (!conns_.empty()) {
      if (io_threads_.empty()) break;  // nothing could run them
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      ForceCloseLocked();
    }
  }
  io_work_.reset();
  io_.stop();
  for (std::thread& t : io_threads_) t.join();
  std::lock_guard lock(mu_);
  for (auto& [raw, conn] : conns_) conn->CloseSocket();
  conns_.clear();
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

void Server::RunIo() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception&) {
      // Nothing a peer sends may end the process; the I/O thread goes on.
    }
  }
}

core::Status Server::Serve() {
  if (!listener_) return core::Fail("http: Serve called without a listener");
  {
    std::unique_lock lock(mu_);
    if (closing_) return {};
    if (serving_) return core::Fail("http: Serve called twice");
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener_->Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
    acceptor_.emplace(asio::make_strand(io_));
    boost::system::error_code ec;
    int fd = listener_->Release();
    acceptor_->assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      acceptor_.reset();
      return core::Fail("accept tcp " + address_ + ": " + ec.message());
    }
    acceptor_->non_blocking(true, ec);
    accept_retry_.emplace(acceptor_->get_executor());
    io_work_.emplace(io_.get_executor());
    std::string failure;
    for (size_t i = 0; i < std::max<size_t>(options_.io_threads, 1); ++i) {
      try {
        io_threads_.emplace_back([this] { RunIo(); });
      } catch (const std::system_error& e) {
        failure = e.what();
      }
    }
    if (io_threads_.empty()) {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      return core::Fail("http: start I/O thread: " + failure);
    }
    serving_ = true;
    asio::post(acceptor_->get_executor(), [this] { Accept(); });
    changed_.wait(lock, [&] { return closing_ || accept_error_.has_value(); });
    if (!closing_ && accept_error_) return core::Fail(*accept_error_);
  }
  return {};
}

void Server::Accept() {
  acceptor_->async_accept(asio::make_strand(io_),
                          [this](const boost::system::error_code& ec, tcp::socket socket) {
                            if (ec) return AcceptFailed(ec);
                            Accepted(std::move(socket));
                          });
}

void Server::Accepted(tcp::socket socket) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;  // the socket closes as it goes
    if (conns_.size() < options_.max_connections || EvictIdleLocked()) {
      boost::system::error_code ec;
      socket.non_blocking(true, ec);
      auto conn = std::make_shared<Connection>(static_cast<ConnectionOwner&>(*this), std::move(socket),
                                               Clock::now());
      conns_.emplace(conn.get(), conn);
      conn->Start();
    }
  }
  Accept();
}

void Server::AcceptFailed(const boost::system::error_code& ec) {
  std::lock_guard lock(mu_);
  if (closing_ || ec == asio::error::operation_aborted) return;
  if (IsErrno(ec, EMFILE) || IsErrno(ec, ENFILE) || IsErrno(ec, ENOBUFS) ||
      IsErrno(ec, ENOMEM)) {
    // Out of descriptors or memory: an idle connection gives way, and accepting waits a
    // moment instead of spinning.
    EvictIdleLocked();
    accept_retry_->expires_after(kAcceptRetry);
    accept_retry_->async_wait([this](const boost::system::error_code& wait_ec) {
      if (!wait_ec && !Closing()) Accept();
    });
    return;
  }
  // A peer that went away before it was accepted is no reason to stop listening.
  if (IsErrno(ec, ECONNABORTED) || IsErrno(ec, EPROTO) || IsErrno(ec, EINTR) ||
      IsErrno(ec, EPERM) || ec == asio::error::try_again) {
    asio::post(acceptor_->get_executor(), [this] { Accept(); });
    return;
  }
  accept_error_ = core::Error::New("accept tcp " + address_ + ": " + ec.message());
  changed_.notify_all();
}

bool Server::EvictIdleLocked() {
  Connection* oldest = nullptr;
  for (auto& [raw, conn] : conns_) {
    if (raw->idle && raw->kept_alive && (oldest == nullptr || raw->idle_since < oldest->idle_since)) {
      oldest = raw;
    }
  }
  if (oldest == nullptr) return false;
  oldest->idle = false;  // chosen once
  oldest->WakeIdle();
  return true;
}

bool Server::Closing() const {
  std::lock_guard lock(mu_);
  return closing_;
}

bool Server::EnterIdle(Connection& conn, bool kept_alive) {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  conn.idle = true;
  conn.kept_alive = kept_alive;
  conn.idle_since = Clock::now();
  return true;
}

void Server::LeaveIdle(Connection& conn) {
  std::lock_guard lock(mu_);
  conn.idle = false;
}

void Server::SubmitWork(WorkerPool::Task task) { workers_->Submit(std::move(task)); }

void Server::Closed(Connection& conn) {
  std::shared_ptr<Connection> gone;
  {
    std::lock_guard lock(mu_);
    conn.CloseSocket();
    if (auto it = conns_.find(&conn); it != conns_.end()) {
      gone = std::move(it->second);
      conns_.erase(it);
    }
    changed_.notify_all();
  }
}

size_t Server::OpenConnections() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

void Server::StopAcceptingLocked() {
  if (closing_) return;
  closing_ = true;
  if (acceptor_) {
    asio::post(acceptor_->get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      accept_retry_->cancel();
    });
  }
  changed_.notify_all();
}

void Server::ForceCloseLocked() {
  for (auto& [raw, conn] : conns_) {
    ::shutdown(raw->Fd(), SHUT_RDWR);
    raw->Context().Cancel();
    raw->Abort();
  }
}

core::Status Server::Shutdown(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  StopAcceptingLocked();
  for (;;) {
    // Idle connections close now; busy ones close after their reply (they see closing_).
    for (auto& [raw, conn] : conns_) {
      if (raw->idle) raw->WakeIdle();
    }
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
  StopAcceptingLocked();
  ForceCloseLocked();
}

}  // namespace zelk::http
