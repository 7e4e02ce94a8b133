/*
 * Keeps the first status code while forwarding every one.
 */
#include "cmd/zelk-miner/intake/status_capture.h"

namespace zelk::miner {

void StatusCapture::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
  inner_.WriteHeader(status);
}

}  // namespace zelk::miner
