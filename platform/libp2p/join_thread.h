// Ending an owned thread from its owner's destructor or close, which may run on that very
// thread: join it from any other thread, let it go (detach) from itself.
#pragma once

#include <thread>

namespace zelk::libp2p {

inline void JoinOrLetGo(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

}  // namespace zelk::libp2p
