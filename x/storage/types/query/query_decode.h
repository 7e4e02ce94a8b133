// The shared decoding step of every storage query answer: the answer's value is decoded into a
// freshly reset message, so nothing of an earlier answer survives; the codec's error is
// returned unchanged.
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::storage {

[[nodiscard]] core::Status DecodeQueryAnswer(core::ByteView value, proto::Message& out);

}  // namespace zelk::storage
