/*
 * Keeps status, body and read deadline in memory; the first non-zero status wins, while each new
 * deadline replaces the one before.
 */
#include "platform/http/response_recorder.h"

namespace zelk::http {

void ResponseRecorder::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

core::Status ResponseRecorder::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
  return {};
}

core::Status ResponseRecorder::SetReadDeadline(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
  return {};
}

}  // namespace zelk::http
