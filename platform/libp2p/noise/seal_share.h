// Which frames of a connection's batches the writer leaves to its send thread to seal: one
// byte in `share`, in whole frames, in the order the frames come (the writer seals the rest).
// A frame is left once the bytes the writer sealed since the last one left cover (share - 1)
// times its size, so the split holds for frames of any size.
#pragma once

#include <cstddef>

namespace zelk::libp2p::noise {

class SealShare {
 public:
  explicit SealShare(size_t share) : share_(share) {}

  // Whether the next frame, of `size` bytes of plaintext, is left to the send thread.
  bool LeaveNext(size_t size) {
    const size_t cover = (share_ - 1) * size;
    if (credit_ >= cover) {
      credit_ -= cover;
      return true;
    }
    credit_ += size;
    return false;
  }

 private:
  size_t share_;
  // Bytes the writer sealed, less (share - 1) for each byte it left.
  size_t credit_ = 0;
};

}  // namespace zelk::libp2p::noise
