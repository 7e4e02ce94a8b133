#include "platform/http/server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/status_macros.h"
#include "platform/http/connection.h"
#include "platform/http/errors.h"
#include "platform/http/listener.h"
#include "platform/core/mutex.h"

namespace zelk::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How long accepting pauses when the process is out of descriptors or memory.
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);
// How far the body lane's threads lower their scheduling priority below the process's (a
// thread may always lower its own), to at most the lowest, 19.
constexpr int kBodyLaneNice = 10;
constexpr int kLowestNice = 19;

// The processors this process may run on (fewer than the machine's under taskset or a
// container's processor set): more I/O threads than that would only take turns on them.
size_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool IsErrno(const boost::system::error_code& ec, int err) {
  return ec.category() == boost::system::system_category() && ec.value() == err;
}

}  // namespace

class Server::Impl final : public ConnectionOwner {
 public:
  using Clock = std::chrono::steady_clock;

  Impl(Handler handler, ServerOptions options);
  ~Impl() override;

  core::Status Listen(std::string_view address);
  uint16_t Port() const { return port_.load(std::memory_order_acquire); }
  const std::string& Address() const { return address_; }
  core::Status Serve();
  core::Status Shutdown(Clock::time_point deadline);
  void Close();
  size_t OpenConnections() const;

 private:
  // One I/O thread's event loop and the connections it serves; only that thread runs it.
  struct Loop {
    // The hint tells the loop that one thread runs it (others only post to it).
    boost::asio::io_context io{1};
    HandBack hand_back{io};  // destroyed before the loop it waits on
    // Its own descriptor of the one listening socket (see Serve), and the pause after running
    // out of descriptors; used on this loop only.
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    std::optional<boost::asio::steady_timer> accept_retry;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
  };

  void RunIo(boost::asio::io_context& io);
  void Accept(Loop& loop);
  void Accepted(boost::asio::ip::tcp::socket socket, Loop& loop);
  void AcceptFailed(const boost::system::error_code& ec, Loop& loop);
  bool EvictIdleLocked() REQUIRES(mu_);
  void StopAcceptingLocked() REQUIRES(mu_);
  void ForceCloseLocked() REQUIRES(mu_);

  const Handler& ConnectionHandler() const override { return handler_; }
  const ServerOptions& Options() const override { return options_; }
  bool NeverBlocks(std::string_view method, std::string_view target) const override {
    return options_.non_blocking && options_.non_blocking(method, target);
  }
  bool Closing() const override { return closing_.load(); }
  bool EnterIdle(Connection& conn) override;
  void LeaveIdle(Connection& conn) override;
  bool Prompt(std::string_view method, std::string_view target) const override {
    return options_.prompt_bodies && options_.prompt_bodies(method, target);
  }
  void SubmitWork(WorkerPool::Task task, Lane lane) override;
  void Closed(Connection& conn) override;

  Handler handler_;
  ServerOptions options_;
  std::optional<Listener> listener_;
  // Written once by Listen; a thread that reads a port other than 0 also sees the address
  // (other threads wait for the port of a server listening on another).
  std::atomic<uint16_t> port_{0};
  std::string address_;

  // Declared before what runs on them, so that they outlive it. Made by Serve; every loop
  // accepts, and serves what it accepted.
  std::vector<std::unique_ptr<Loop>> loops_;
  // Handlers of requests with a body, and of those without one (cheap routes, which so never
  // wait behind uploads).
  std::optional<WorkerPool> workers_;
  std::optional<WorkerPool> quick_workers_;
  std::optional<WorkerPool> prompt_workers_;

  mutable core::Mutex mu_;
  std::condition_variable changed_;                 // connections or the serving state changed
  // Written under mu_, read without it (every request looks at it).
  std::atomic<bool> closing_{false};
  bool serving_ GUARDED_BY(mu_) = false;
  std::optional<core::Error> accept_error_ GUARDED_BY(mu_);
  Clock::time_point last_out_of_descriptors_eviction_ GUARDED_BY(mu_);
  std::unordered_map<Connection*, std::shared_ptr<Connection>> conns_ GUARDED_BY(mu_);
};

Server::Impl::Impl(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  // A body lane's thread yields the processor to the I/O threads and the cheap lane when they
  // compete for it: a crowd of uploads slows itself, not the answers of the cheap routes.
  WorkerPool::ThreadStarter start = options_.start_worker ? options_.start_worker
                                                          : WorkerPool::ThreadStarter(StartDetachedThread);
  workers_.emplace(options_.max_workers, options_.max_queued,
                   [start](std::function<void()> body) {
                     return start([body = std::move(body)] {
                       ::pthread_setname_np(::pthread_self(), "http-body");
                       // Relative to the thread's own (the process's): a process already at
                       // a low priority must not have its uploads raised above it, which a
                       // privileged one could.
                       const id_t self = static_cast<id_t>(::gettid());
                       errno = 0;
                       const int own = ::getpriority(PRIO_PROCESS, self);
                       if (errno == 0) {
                         ::setpriority(PRIO_PROCESS, self,
                                       std::min(own + kBodyLaneNice, kLowestNice));
                       }
                       body();
                     });
                   });
  quick_workers_.emplace(options_.max_quick_workers, options_.max_quick_queued,
                         [start](std::function<void()> body) {
                           return start([body = std::move(body)] {
                             ::pthread_setname_np(::pthread_self(), "http-quick");
                             body();
                           });
                         });
  prompt_workers_.emplace(options_.max_prompt_workers, options_.max_prompt_queued,
                          [start](std::function<void()> body) {
                            return start([body = std::move(body)] {
                              ::pthread_setname_np(::pthread_self(), "http-prompt");
                              body();
                            });
                          });
}

Server::Impl::~Impl() {
  Close();
  // Handlers end first (their sockets are shut down and their contexts cancelled); their
  // connections then close on the I/O threads.
  workers_.reset();
  quick_workers_.reset();
  prompt_workers_.reset();
  {
    core::MutexLock lock(mu_);
    while (!conns_.empty()) {
      if (loops_.empty()) break;  // nothing could run them
      changed_.wait_for(lock.native(), std::chrono::milliseconds(100));
      ForceCloseLocked();
    }
  }
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : loops_) loop->thread.join();
  core::MutexLock lock(mu_);
  for (auto& [raw, conn] : conns_) conn->CloseSocket();
  conns_.clear();
}

core::Status Server::Impl::Listen(std::string_view address) {
  ASSIGN_OR_RETURN(Listener l, Listener::Listen(address));
  address_ = l.Address();
  port_.store(l.Port(), std::memory_order_release);
  listener_.emplace(std::move(l));
  return {};
}

void Server::Impl::RunIo(asio::io_context& io) {
  // sendfile has no flag against SIGPIPE: on these threads a peer gone mid-reply gives EPIPE
  // (the signal stays pending on the thread, blocked) instead of ending the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  ::pthread_setname_np(::pthread_self(), "http-io");
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception&) {
      // Nothing a peer sends may end the process; the I/O thread goes on.
    }
  }
}

core::Status Server::Impl::Serve() {
  if (!listener_) return core::Fail("http: Serve called without a listener");
  {
    core::MutexLock lock(mu_);
    if (closing_) return {};
    if (serving_) return core::Fail("http: Serve called twice");
    size_t threads = options_.io_threads;
    if (threads == 0) threads = UsableProcessors();
    std::string failure;
    for (size_t i = 0; i < threads; ++i) {
      auto loop = std::make_unique<Loop>();
      loop->work.emplace(loop->io.get_executor());
      try {
        loop->thread = std::thread([this, io = &loop->io] { RunIo(*io); });
      } catch (const std::system_error& e) {
        failure = e.what();
        continue;  // fewer threads serve
      }
      loops_.push_back(std::move(loop));
    }
    if (loops_.empty()) return core::Fail("http: start I/O thread: " + failure);
    // Every loop accepts from the one listening socket, through a descriptor of its own (so
    // that each loop's reactor watches it): a new connection wakes them all and the first to
    // run takes it and serves it. A loop busy with its connections, or waiting for a processor
    // another program holds, so never delays a new connection, which would also otherwise
    // wait for a second thread's wake-up on its way from the accepting loop to its own. The
    // others' accepts find nothing and wait again.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener_->Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
    const tcp protocol = bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    const int listening = listener_->Release();
    for (size_t i = 0; i < loops_.size(); ++i) {
      Loop& loop = *loops_[i];
      const int fd = i == 0 ? listening : ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) break;  // fewer loops accept; all of them still serve
      loop.acceptor.emplace(loop.io);
      boost::system::error_code ec;
      loop.acceptor->assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
        loop.acceptor.reset();
        if (i == 0) return core::Fail("accept tcp " + address_ + ": " + ec.message());
        break;
      }
      loop.acceptor->non_blocking(true, ec);
      loop.accept_retry.emplace(loop.io);
    }
    serving_ = true;
    for (auto& loop : loops_) {
      if (loop->acceptor) asio::post(loop->io, [this, l = loop.get()] { Accept(*l); });
    }
    changed_.wait(lock.native(), [&]() REQUIRES(mu_) { return closing_ || accept_error_.has_value(); });
    if (!closing_ && accept_error_) return core::Fail(*accept_error_);
  }
  return {};
}

void Server::Impl::Accept(Loop& loop) {
  loop.acceptor->async_accept(loop.io, [this, &loop](const boost::system::error_code& ec,
                                                     tcp::socket socket) {
    if (ec) return AcceptFailed(ec, loop);
    Accepted(std::move(socket), loop);
  });
}

void Server::Impl::Accepted(tcp::socket socket, Loop& loop) {
  if (closing_) return;  // the socket closes as it goes
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  // Asio accepts without SOCK_CLOEXEC: a process this one starts (the desktop starts the
  // miner) would otherwise hold the connection open after the server closed it.
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  // Made before the lock is taken: the allocation may wait for the heap's lock, which a thread
  // of the body lane, at its lower priority, may hold, and every other I/O thread accepting or
  // closing a connection would wait behind this one.
  auto conn = std::make_shared<Connection>(*this, std::move(socket), loop.hand_back, Clock::now());
  std::shared_ptr<Connection> refused;
  {
    core::MutexLock lock(mu_);
    if (!closing_ && (conns_.size() < options_.max_connections || EvictIdleLocked())) {
      conns_.emplace(conn.get(), conn);
      conn->Start();
    } else {
      refused = std::move(conn);  // closes its socket as it goes, after the lock
    }
  }
  if (!closing_) Accept(loop);
}

void Server::Impl::AcceptFailed(const boost::system::error_code& ec, Loop& loop) {
  core::MutexLock lock(mu_);
  if (closing_ || ec == asio::error::operation_aborted) return;
  if (IsErrno(ec, EMFILE) || IsErrno(ec, ENFILE) || IsErrno(ec, ENOBUFS) ||
      IsErrno(ec, ENOMEM)) {
    // Out of descriptors or memory: an idle connection gives way, and accepting waits a
    // moment instead of spinning. Every loop's accept fails alike for the same new
    // connection: one connection a pause gives way, not one a loop.
    const Clock::time_point now = Clock::now();
    if (now - last_out_of_descriptors_eviction_ >= kAcceptRetry) {
      last_out_of_descriptors_eviction_ = now;
      EvictIdleLocked();
    }
    loop.accept_retry->expires_after(kAcceptRetry);
    loop.accept_retry->async_wait([this, &loop](const boost::system::error_code& wait_ec) {
      if (!wait_ec && !Closing()) Accept(loop);
    });
    return;
  }
  // A peer that went away before it was accepted is no reason to stop listening.
  if (IsErrno(ec, ECONNABORTED) || IsErrno(ec, EPROTO) || IsErrno(ec, EINTR) ||
      IsErrno(ec, EPERM) || ec == asio::error::try_again) {
    asio::post(loop.io, [this, &loop] { Accept(loop); });
    return;
  }
  accept_error_ = core::Error::New("accept tcp " + address_ + ": " + ec.message());
  changed_.notify_all();
}

bool Server::Impl::EvictIdleLocked() {
  // A connection that has sent nothing yet is as idle as a kept-alive one between requests.
  // Connections enter and leave idleness on their own threads meanwhile: the one chosen is the
  // one whose idleness this call ends (each is chosen once).
  for (;;) {
    Connection* oldest = nullptr;
    Clock::rep oldest_since = 0;
    for (auto& [raw, conn] : conns_) {
      if (!raw->idle.load()) continue;
      const Clock::rep since = raw->idle_since.load(std::memory_order_relaxed);
      if (oldest == nullptr || since < oldest_since) {
        oldest = raw;
        oldest_since = since;
      }
    }
    if (oldest == nullptr) return false;
    if (!oldest->idle.exchange(false)) continue;  // it got a request meanwhile
    oldest->WakeIdle();
    return true;
  }
}

bool Server::Impl::EnterIdle(Connection& conn) {
  // Idle first, then the look at closing_, in that order (as Shutdown sets closing_ and then
  // looks for idle connections): a shutdown sees the connection idle, or the connection sees
  // the shutdown.
  conn.idle_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  conn.idle.store(true);
  if (!closing_.load()) return true;
  conn.idle.store(false);
  return false;
}

void Server::Impl::LeaveIdle(Connection& conn) { conn.idle.store(false); }

void Server::Impl::SubmitWork(WorkerPool::Task task, Lane lane) {
  std::optional<WorkerPool>& pool = lane == Lane::kBody    ? workers_
                                    : lane == Lane::kPrompt ? prompt_workers_
                                                            : quick_workers_;
  pool->Submit(std::move(task));
}

void Server::Impl::Closed(Connection& conn) {
  std::shared_ptr<Connection> gone;
  {
    core::MutexLock lock(mu_);
    conn.CloseSocket();
    if (auto it = conns_.find(&conn); it != conns_.end()) {
      gone = std::move(it->second);
      conns_.erase(it);
    }
    changed_.notify_all();
  }
}

size_t Server::Impl::OpenConnections() const {
  core::MutexLock lock(mu_);
  return conns_.size();
}

void Server::Impl::StopAcceptingLocked() {
  if (closing_) return;
  closing_ = true;
  for (auto& loop : loops_) {
    if (!loop->acceptor) continue;
    asio::post(loop->io, [l = loop.get()] {
      boost::system::error_code ignored;
      l->acceptor->close(ignored);
      l->accept_retry->cancel();
    });
  }
  changed_.notify_all();
}

void Server::Impl::ForceCloseLocked() {
  for (auto& [raw, conn] : conns_) {
    ::shutdown(raw->Fd(), SHUT_RDWR);
    raw->Context().Cancel();
    raw->Abort();
  }
}

core::Status Server::Impl::Shutdown(Clock::time_point deadline) {
  core::MutexLock lock(mu_);
  StopAcceptingLocked();
  for (;;) {
    // Idle connections close now; busy ones close after their reply (they see closing_).
    for (auto& [raw, conn] : conns_) {
      if (raw->idle.load()) raw->WakeIdle();
    }
    if (conns_.empty()) return {};
    // Woken when a connection ends; a short period catches connections that turned idle.
    auto next = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
    changed_.wait_until(lock.native(), next);
    if (Clock::now() >= deadline && !conns_.empty()) {
      ForceCloseLocked();
      return core::Fail(DeadlineExceededError());
    }
  }
}

void Server::Impl::Close() {
  core::MutexLock lock(mu_);
  StopAcceptingLocked();
  ForceCloseLocked();
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}
Server::~Server() = default;
core::Status Server::Listen(std::string_view address) { return impl_->Listen(address); }
uint16_t Server::Port() const { return impl_->Port(); }
const std::string& Server::Address() const { return impl_->Address(); }
core::Status Server::Serve() { return impl_->Serve(); }
core::Status Server::ListenAndServe(std::string_view address) {
  RETURN_IF_ERROR(Listen(address));
  return Serve();
}
core::Status Server::Shutdown(Clock::time_point deadline) { return impl_->Shutdown(deadline); }
void Server::Close() { impl_->Close(); }
size_t Server::OpenConnections() const { return impl_->OpenConnections(); }

}  // namespace zelk::http
