// SHA-256 of bytes that arrive in pieces (a shard hashed while it is decoded).
#pragma once

#include <memory>

#include "platform/core/bytes.h"
#include "platform/core/sha256.h"

namespace zelk::core {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(ByteView data);
  // The digest of everything given; the stream is spent after it.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelk::core
