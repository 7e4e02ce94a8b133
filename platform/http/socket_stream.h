// SocketStream: blocking reads and writes on a non-blocking connected socket, each read bounded
// by a deadline that the owner moves (header time-out, idle time-out, a handler's read
// deadline). It is the synchronous stream Beast's parser reads from.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zelk::http {

class SocketStream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SocketStream(int fd) : fd_(fd) {}

  // Reads after this point fail with boost::asio::error::timed_out once `deadline` has passed;
  // nothing for no deadline.
  void SetReadDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  // Waits until bytes can be read or the deadline passes; false on the deadline, an error or
  // the peer's end.
  bool WaitReadable();

  // Beast's SyncReadStream: reads into the first non-empty buffer.
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() != 0) return ReadSome(static_cast<char*>(b.data()), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    // Beast's concept asks for the throwing form; our code calls only the one above.
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Reads up to `n` bytes as read_some does, except that a read finding nothing waiting sleeps
  // until `wake_at` bytes have arrived (or the peer's end, an error, the deadline) instead of
  // waking for every segment: a large body is then taken in a few large reads, not one per
  // arriving segment, each of which costs a wake-up that a loaded machine makes wait for a core.
  // `wake_at` must not exceed what the sender still has to send, or the read waits for the
  // deadline; other reads on the connection are not affected.
  size_t ReadWaking(char* out, size_t n, size_t wake_at, boost::system::error_code& ec);

  // Writes all of `head` and then all of `body`; false when the connection fails.
  bool WriteAll(std::string_view head, std::string_view body);

 private:
  size_t ReadSome(char* out, size_t n, boost::system::error_code& ec) {
    return ReadWaking(out, n, 1, ec);
  }
  // Milliseconds until the deadline for poll(): -1 for none, 0 once it has passed.
  int WaitMs() const;

  int fd_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace zelk::http
