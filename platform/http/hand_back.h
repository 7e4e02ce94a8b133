// HandBack: how a worker thread gives a connection's next step (sending the reply) back to the
// connection's I/O thread without taking a lock that thread needs. Asio's own post takes the
// event loop's lock and, while holding it, makes a system call to wake the loop; a worker of
// the body lane runs at a lower priority and is often preempted on that call's return, and the
// I/O thread then waits for the lock until the worker runs again (hundreds of milliseconds on
// a busy machine), with every connection of that thread. Here a worker pushes its step onto a
// lock-free list and writes to an eventfd, holding nothing; the I/O thread reads the eventfd
// and runs what the list holds, in the order it was pushed.
//
// Made before its loop runs and destroyed after it stopped; Post may be called from any thread
// meanwhile.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <functional>

namespace zelk::http {

class HandBack {
 public:
  explicit HandBack(boost::asio::io_context& io);
  ~HandBack();
  HandBack(const HandBack&) = delete;
  HandBack& operator=(const HandBack&) = delete;

  // Runs `step` on the loop's thread soon. Falls back to Asio's post when no eventfd could be
  // made.
  void Post(std::function<void()> step);

 private:
  struct Node {
    std::function<void()> step;
    Node* next = nullptr;
  };

  void Wait();
  void RunPosted();

  boost::asio::io_context& io_;
  std::atomic<Node*> head_{nullptr};  // newest first
  int event_fd_ = -1;
  boost::asio::posix::stream_descriptor event_;
  uint64_t count_ = 0;  // the eventfd's value, read into here
};

}  // namespace zelk::http
