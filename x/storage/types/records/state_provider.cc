/*
 * Writes and reads one miner's announcement, whose public key and endpoint are length-prefixed and
 * capped. The encoder checks both caps before it writes, and the decoder applies the same caps
 * while reading. Decoding ends with Finish, which must see the whole value consumed.
 */
#include "x/storage/types/records/state_provider.h"

#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/records/capped_fields.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage {

namespace {

constexpr std::string_view kPublicKeyFormat = "provider public key length %d exceeds %d";
constexpr std::string_view kEndpointFormat = "provider endpoint length %d exceeds %d";

}  // namespace

core::Result<core::Bytes> EncodeProvider(const Provider& p) {
  RETURN_IF_ERROR(CheckCap(kPublicKeyFormat, p.PublicKey.size(), kMaxProviderPublicKeyBytes));
  RETURN_IF_ERROR(CheckCap(kEndpointFormat, p.Endpoint.size(), kMaxProviderEndpointBytes));
  // At both caps the value is 70 + 65 + 512 = 647 bytes.
  Encoder e(kProviderFixedBytes + p.PublicKey.size() + p.Endpoint.size());
  // The constant is written whatever p.SchemaVersion holds, so a Provider left at 0 comes back
  // with 2 and compares unequal.
  e.U16(kSchemaVersion);
  e.U32(p.MinerID);
  e.Bytes(p.Address);
  e.Bytes16(p.PublicKey);
  e.Bytes16(core::AsBytes(p.Endpoint));
  e.U64(p.CapacityBytes);
  e.U64(p.StoredBytes);
  e.U64(p.ShardCount);
  e.I64(p.LastSeenUnix);
  e.I64(p.ExpiresAtUnix);
  return std::move(e).Take();
}

core::Result<Provider> DecodeProvider(core::ByteView value) {
  Decoder d(value);
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(Errorf("provider schema version %d, want %d", {Dec(v), Dec(kSchemaVersion)}));
  }
  Provider p;
  p.MinerID = d.U32();
  d.Fill(p.Address);
  ASSIGN_OR_RETURN(p.PublicKey, ReadCappedBytes16(d, kPublicKeyFormat, kMaxProviderPublicKeyBytes));
  ASSIGN_OR_RETURN(p.Endpoint, ReadCappedText16(d, kEndpointFormat, kMaxProviderEndpointBytes));
  p.CapacityBytes = d.U64();
  p.StoredBytes = d.U64();
  p.ShardCount = d.U64();
  p.LastSeenUnix = d.I64();
  p.ExpiresAtUnix = d.I64();
  RETURN_IF_ERROR(
      d.Finish([](size_t) { return core::Error::New("provider value has trailing bytes"); }));
  p.SchemaVersion = kSchemaVersion;
  return p;
}

}  // namespace zelk::storage
