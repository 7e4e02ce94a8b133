/*
 * Hashes a message behind a prefix that carries its byte length, without copying the message into
 * one buffer.
 */
#include "platform/eth/eip191.h"

namespace zelk::eth {

std::string PersonalMessagePrefix(size_t message_length) {
  // The literal is split because a hex escape takes in every hexadecimal digit that follows, and
  // "E" is one.
  return "\x19"
         "Ethereum Signed Message:\n" +
         std::to_string(message_length);
}

Hash32 PersonalMessageDigest(core::ByteView message) {
  const std::string prefix = PersonalMessagePrefix(message.size());
  return Keccak256Concat({core::AsBytes(prefix), message});
}

}  // namespace zelk::eth
