/*
 * Converts a miner registration to and from its stored bytes and names its status codes. Public
 * key, endpoint, peer id and peer addresses vary in length; the encoder checks all their caps
 * before writing, while the decoder checks each as it reaches it. Both use the same format
 * strings, so an oversized field gives the same message either way.
 */
#include "x/storage/types/records/state_miner.h"

#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/records/capped_fields.h"

namespace zelk::storage {

namespace {

constexpr std::string_view kPublicKeyFormat = "miner public key length %d exceeds %d";
constexpr std::string_view kEndpointFormat = "miner endpoint length %d exceeds %d";
constexpr std::string_view kPeerIdFormat = "miner peer id length %d exceeds %d";
constexpr std::string_view kPeerAddrCountFormat = "miner peer addr count %d exceeds %d";
constexpr std::string_view kPeerAddrFormat = "miner peer addr length %d exceeds %d";

}  // namespace

std::string_view MinerStatusName(uint8_t v) {
  switch (v) {
    case kMinerStatusActive:
      return "active";
    case kMinerStatusDraining:
      return "draining";
    case kMinerStatusExiting:
      return "exiting";
    case kMinerStatusExited:
      return "exited";
    default:
      return "";
  }
}

core::Result<core::Bytes> EncodeMiner(const Miner& m) {
  RETURN_IF_ERROR(CheckCap(kPublicKeyFormat, m.PublicKey.size(), kMaxMinerPublicKeyBytes));
  RETURN_IF_ERROR(CheckCap(kEndpointFormat, m.Endpoint.size(), kMaxMinerEndpointBytes));
  RETURN_IF_ERROR(CheckCap(kPeerIdFormat, m.PeerId.size(), kMaxMinerPeerIdBytes));
  RETURN_IF_ERROR(CheckCap(kPeerAddrCountFormat, m.PeerAddrs.size(), kMaxMinerPeerAddrs));
  // Each address costs its own bytes plus a 2-byte length, so addresses of 10 and 20 bytes add 34
  // to the size passed to the encoder.
  size_t addr_bytes = 0;
  for (const std::string& a : m.PeerAddrs) {
    RETURN_IF_ERROR(CheckCap(kPeerAddrFormat, a.size(), kMaxMinerPeerAddrBytes));
    addr_bytes += 2 + a.size();
  }
  Encoder e(kMinerFixedBytes + m.PublicKey.size() + m.Endpoint.size() + m.PeerId.size() +
            addr_bytes);
  e.U16(kSchemaVersion);
  e.U32(m.MinerID);
  e.Bytes(m.Address);
  e.Bytes16(m.PublicKey);
  e.Bytes16(core::AsBytes(m.Endpoint));
  e.U8(m.Status);
  // These eleven fields have the same type, so swapping two of them would still compile but change
  // the stored format. The list in DecodeMiner must keep the same order.
  for (uint64_t v : {m.RegisteredHeight, m.DeregisteredHeight, m.CapacityBytes, m.ReservedBytes,
                     m.UsedBytes, m.StoredBytes, m.ActiveReceipts, m.ActiveNextSeq,
                     m.ActiveScanCursor, m.ActiveScanLimit, m.ActiveScanStart}) {
    e.U64(v);
  }
  e.Bool(m.ActiveScanInitialized);
  e.U128(m.Stake);
  e.U64(m.ProofSuccess);
  e.U64(m.ProofFailure);
  e.I64(m.LastAnnouncedAtUnix);
  e.Bytes16(core::AsBytes(m.PeerId));
  // The cast loses nothing, as the count was capped at 8 above.
  e.U16(static_cast<uint16_t>(m.PeerAddrs.size()));
  for (const std::string& a : m.PeerAddrs) e.Bytes16(core::AsBytes(a));
  e.U64(m.ConsecutiveFailures);
  e.U64(m.ChallengesAssigned);
  e.I64(m.LastChallengedAtUnix);
  // A Stake outside the 128-bit range is reported here, after the length and count errors, which
  // have already returned.
  return std::move(e).Finish();
}

core::Result<Miner> DecodeMiner(core::ByteView value) {
  Decoder d(value);
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(Errorf("miner schema version %d, want %d", {Dec(v), Dec(kSchemaVersion)}));
  }
  Miner m;
  m.MinerID = d.U32();
  d.Fill(m.Address);
  ASSIGN_OR_RETURN(m.PublicKey, ReadCappedBytes16(d, kPublicKeyFormat, kMaxMinerPublicKeyBytes));
  ASSIGN_OR_RETURN(m.Endpoint, ReadCappedText16(d, kEndpointFormat, kMaxMinerEndpointBytes));
  m.Status = d.U8();
  // Pointers let one loop fill the fields in place, in the order EncodeMiner writes them.
  for (uint64_t* v :
       {&m.RegisteredHeight, &m.DeregisteredHeight, &m.CapacityBytes, &m.ReservedBytes,
        &m.UsedBytes, &m.StoredBytes, &m.ActiveReceipts, &m.ActiveNextSeq, &m.ActiveScanCursor,
        &m.ActiveScanLimit, &m.ActiveScanStart}) {
    *v = d.U64();
  }
  ASSIGN_OR_RETURN(m.ActiveScanInitialized, d.ReadBool());
  m.Stake = d.U128();
  m.ProofSuccess = d.U64();
  m.ProofFailure = d.U64();
  m.LastAnnouncedAtUnix = d.I64();
  ASSIGN_OR_RETURN(m.PeerId, ReadCappedText16(d, kPeerIdFormat, kMaxMinerPeerIdBytes));
  const uint16_t addr_count = d.U16();
  // The count comes from the stored bytes, so it is capped before it sizes the reservation and
  // drives the loop. If the value ended before the count, it reads as 0 and the loop is skipped.
  RETURN_IF_ERROR(CheckCap(kPeerAddrCountFormat, addr_count, kMaxMinerPeerAddrs));
  m.PeerAddrs.reserve(addr_count);
  for (uint16_t i = 0; i < addr_count; ++i) {
    ASSIGN_OR_RETURN(std::string addr,
                     ReadCappedText16(d, kPeerAddrFormat, kMaxMinerPeerAddrBytes));
    m.PeerAddrs.push_back(std::move(addr));
  }
  m.ConsecutiveFailures = d.U64();
  m.ChallengesAssigned = d.U64();
  m.LastChallengedAtUnix = d.I64();
  // Catches a value that ended early in the plain reads above, whose fields would otherwise pass
  // as zeros, and one with bytes left over. The number of extra bytes is not part of the message.
  RETURN_IF_ERROR(
      d.Finish([](size_t) { return core::Error::New("miner value has trailing bytes"); }));
  // Set by hand because the version was read into a local before the record existed; the test at
  // the top has shown it to be this value.
  m.SchemaVersion = kSchemaVersion;
  return m;
}

}  // namespace zelk::storage
