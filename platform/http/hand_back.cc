#include "platform/http/hand_back.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace zelk::http {

HandBack::HandBack(boost::asio::io_context& io)
    : io_(io), event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), event_(io) {
  if (event_fd_ < 0) return;
  boost::system::error_code ec;
  event_.assign(event_fd_, ec);
  if (ec) {
    ::close(event_fd_);
    event_fd_ = -1;
    return;
  }
  Wait();
}

HandBack::~HandBack() {
  boost::system::error_code ignored;
  event_.close(ignored);
  for (Node* n = head_.exchange(nullptr); n != nullptr;) delete std::exchange(n, n->next);
}

void HandBack::Post(std::function<void()> step) {
  if (event_fd_ < 0) return boost::asio::post(io_, std::move(step));
  Node* node = new Node{std::move(step)};
  // Once pushed, the node is the loop's, which may take, relink and free it at once: whether
  // the list was empty is read from this thread's own copy of the head it replaced, never
  // from the node.
  Node* replaced = head_.load(std::memory_order_relaxed);
  do {
    node->next = replaced;
  } while (!head_.compare_exchange_weak(replaced, node, std::memory_order_release,
                                        std::memory_order_relaxed));
  // The first step on an empty list wakes the loop; later ones ride on that wake-up.
  if (replaced == nullptr) {
    const uint64_t one = 1;
    (void)!::write(event_fd_, &one, sizeof one);
  }
}

void HandBack::Wait() {
  event_.async_read_some(boost::asio::buffer(&count_, sizeof count_),
                         [this](const boost::system::error_code& ec, size_t) {
                           if (ec) return;  // closed with its loop
                           RunPosted();
                           Wait();
                         });
}

void HandBack::RunPosted() {
  // The list is taken whole (the eventfd was read first, so a step pushed from now on wakes the
  // loop again) and run oldest first.
  Node* newest = head_.exchange(nullptr, std::memory_order_acquire);
  Node* oldest = nullptr;
  while (newest != nullptr) {
    Node* next = newest->next;
    newest->next = oldest;
    oldest = newest;
    newest = next;
  }
  while (oldest != nullptr) {
    Node* node = oldest;
    oldest = node->next;
    std::function<void()> step = std::move(node->step);
    delete node;
    step();
  }
}

}  // namespace zelk::http
