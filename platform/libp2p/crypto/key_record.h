// The two key records of libp2p identities, internal to the key classes:
//   record := 08 varint(type) 12 varint(len) data
// (libp2p.crypto.pb.PublicKey and PrivateKey share this shape). Both fields are always
// written, in field order, as libp2p's proto2 encoders write them.
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/crypto/key_type.h"

namespace zelk::libp2p {

struct KeyRecordFields {
  KeyType type;
  core::Bytes data;
};

core::Bytes EncodeKeyRecord(KeyType type, core::ByteView data);
// Errors: the message decoder's errors (truncated or malformed fields).
core::Result<KeyRecordFields> DecodePublicKeyRecord(core::ByteView record);
core::Result<KeyRecordFields> DecodePrivateKeyRecord(core::ByteView record);

}  // namespace zelk::libp2p
