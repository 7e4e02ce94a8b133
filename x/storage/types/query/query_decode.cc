/*
 * Resets the message before Unmarshal, so fields absent from the value read as defaults.
 */
#include "x/storage/types/query/query_decode.h"

namespace zelk::storage {

core::Status DecodeQueryAnswer(core::ByteView value, proto::Message& out) {
  out.Reset();
  return out.Unmarshal(value);
}

}  // namespace zelk::storage
