#include "platform/libp2p/crypto/key_record.h"

#include "platform/core/status_macros.h"
#include "platform/encoding/varint.h"
#include "proto/libp2p/crypto/crypto.zpb.h"

namespace zelk::libp2p {
namespace {

template <typename Record>
core::Result<KeyRecordFields> Decode(core::ByteView bytes) {
  Record record;
  RETURN_IF_ERROR(record.Unmarshal(bytes));
  return KeyRecordFields{static_cast<KeyType>(record.Type), std::move(record.Data)};
}

}  // namespace

core::Bytes EncodeKeyRecord(KeyType type, core::ByteView data) {
  // Written by hand rather than through the generated encoder: proto3 would leave out a type
  // of 0, where libp2p's proto2 records always carry it.
  core::Bytes out;
  out.reserve(data.size() + 12);
  out.push_back(0x08);
  encoding::AppendUvarint(out, static_cast<uint32_t>(type));
  out.push_back(0x12);
  encoding::AppendUvarint(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

core::Result<KeyRecordFields> DecodePublicKeyRecord(core::ByteView record) {
  return Decode<::libp2p::crypto::pb::PublicKey>(record);
}

core::Result<KeyRecordFields> DecodePrivateKeyRecord(core::ByteView record) {
  return Decode<::libp2p::crypto::pb::PrivateKey>(record);
}

}  // namespace zelk::libp2p
