/*
 * Checks a miner's announcement against its stored record and the block time, then stores it
 * twice: as a provider record and as a few fields of the miner record. The signer's address leads
 * to the miner, whose status and public key decide whether the message is acceptable. The rules
 * sit in a function that touches no store, and it must pass before the first write. Provider
 * records are replaced whole, whereas in the miner record an empty endpoint or peer id leaves the
 * earlier value in place.
 */
#include "x/storage/keeper/registry/miners/provider_announce.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/registry/miners/miner_registration.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/peer/peer_addrs.h"
#include "x/storage/types/peer/peer_identity.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Used both for the check and for the stored list, so the addresses kept are exactly the ones that
// were validated.
std::vector<std::string> TrimmedAddrs(const std::vector<std::string>& addrs) {
  std::vector<std::string> out;
  out.reserve(addrs.size());
  for (const std::string& a : addrs) out.emplace_back(core::TrimSpace(a));
  return out;
}

}  // namespace

core::Status SetProvider(const Keeper& k, chain::Context& ctx, const Provider& p) {
  if (p.MinerID == 0) return core::Fail(ErrMinerRecordInvalid());
  ASSIGN_OR_RETURN(core::Bytes value, EncodeProvider(p));
  return k.store(ctx).Set(ProviderKey(p.MinerID), value);
}

core::Result<Found<Provider>> GetProvider(const Keeper& k, chain::Context& ctx,
                                          uint32_t miner_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(ProviderKey(miner_id)));
  if (!value) return Found<Provider>{};
  ASSIGN_OR_RETURN(Provider p, DecodeProvider(*value));
  // The id is held in the key and in the value; a mismatch is an error rather than not found, and
  // the text names both ids.
  if (p.MinerID != miner_id) {
    return core::Fail(Wrapf(ErrMinerRecordInvalid(), "provider miner ID %d does not match key %d",
                            {Dec(p.MinerID), Dec(miner_id)}));
  }
  return Found<Provider>{std::move(p), true};
}

// Reads only its arguments and stops at the first broken rule, so the order of the checks decides
// which error a message with several faults gets.
core::Status AnnouncementProblem(const MsgAnnounceProvider& msg, int64_t now, const Miner& miner) {
  if (miner.Status != kMinerStatusActive && miner.Status != kMinerStatusDraining) {
    return core::Fail(
        Wrapf(ErrMinerStateForbids(), "miner status %s", {MinerStatusText(miner.Status)}));
  }
  // Zero asks for the default expiry, which AnnounceProvider fills in, so there is nothing to
  // bound here.
  if (msg.ExpiresAtUnix != 0) {
    // An expiry equal to the block time already counts as expired.
    if (msg.ExpiresAtUnix <= now) {
      return core::Fail(Wrapf(ErrProviderAnnouncementInvalid(), "provider record already expired"));
    }
    // An expiry past the largest time cannot lie beyond now + the bound when that sum leaves
    // the range; checked this way the sum never overflows.
    const bool too_far =
        now <= std::numeric_limits<int64_t>::max() - kMaxProviderExpiryAheadSeconds &&
        msg.ExpiresAtUnix > now + kMaxProviderExpiryAheadSeconds;
    // With now at 1000 the bound is 87400: that expiry passes and 87401 is refused.
    if (too_far) {
      return core::Fail(Wrapf(ErrProviderAnnouncementInvalid(),
                              "provider record expiry %d is more than %d seconds after block time %d",
                              {Dec(msg.ExpiresAtUnix), Dec(kMaxProviderExpiryAheadSeconds),
                               Dec(now)}));
    }
  }
  const std::string_view peer = core::TrimSpace(msg.PeerId);
  if (peer.empty()) {
    // Without a peer id the announcement is complete here, since the remaining rules concern only
    // the peer identity.
    if (msg.PeerAddrs.empty()) return {};
    return core::Fail(Wrapf(ErrProviderAnnouncementInvalid(),
                            "peer_id is required when peer addresses are announced"));
  }
  // The expected id comes from the key in the miner's record, not from the message, so a miner
  // cannot announce a peer id that belongs to another key.
  auto expected = PeerIDForPublicKey(core::HexEncode(miner.PublicKey));
  if (!expected) {
    return core::Fail(Wrapf(ErrProviderAnnouncementInvalid(), "%s", {expected.error().Text()}));
  }
  if (peer != *expected) {
    return core::Fail(Wrapf(ErrProviderAnnouncementInvalid(),
                            "peer id %s is not derived from this miner's key (expected %s)",
                            {peer, *expected}));
  }
  if (auto addrs = ValidatePeerAddrs(TrimmedAddrs(msg.PeerAddrs)); !addrs) {
    return core::Fail(Wrapf(ErrProviderAnnouncementInvalid(), "%s", {addrs.error().Text()}));
  }
  return {};
}

core::Result<MsgAnnounceProviderResponse> AnnounceProvider(const Keeper& k, chain::Context& ctx,
                                                           const MsgAnnounceProvider& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(MinerSigner signer, minerSignerAddress(msg.Signer));
  ASSIGN_OR_RETURN(Found<Miner> found, GetMinerByAddress(k, ctx, signer.address));
  if (!found.found) return core::Fail(ErrMinerNotFound());
  Miner m = std::move(found.value);
  // Read once, so the checks, the default expiry and both stored times agree.
  const int64_t now = ctx.BlockTime();
  RETURN_IF_ERROR(AnnouncementProblem(msg, now, m));
  // With a block time of 1000, a request of 0 gives 1600; any other value has already passed the
  // bound.
  const int64_t expiry =
      msg.ExpiresAtUnix != 0 ? msg.ExpiresAtUnix : now + kDefaultProviderExpirySeconds;
  // Starts from an empty record, so nothing of the previous announcement survives. An empty
  // endpoint is stored here as empty even though the miner record keeps its old one.
  Provider p;
  p.SchemaVersion = 2;
  p.MinerID = m.MinerID;
  p.Address = m.Address;
  p.PublicKey = m.PublicKey;
  p.Endpoint = msg.Endpoint;
  p.CapacityBytes = msg.CapacityBytes;
  p.StoredBytes = msg.StoredBytes;
  p.ShardCount = msg.ShardCount;
  p.LastSeenUnix = now;
  p.ExpiresAtUnix = expiry;
  RETURN_IF_ERROR(SetProvider(k, ctx, p));
  m.LastAnnouncedAtUnix = now;
  if (!msg.Endpoint.empty()) m.Endpoint = msg.Endpoint;
  const std::string_view peer = core::TrimSpace(msg.PeerId);
  // Id and addresses change together: a new announcement with a peer id and no addresses clears
  // the addresses kept before.
  if (!peer.empty()) {
    m.PeerId = std::string(peer);
    m.PeerAddrs = TrimmedAddrs(msg.PeerAddrs);
  }
  // Id and address are as they were read, so the address rules of SetMiner see an unchanged owner.
  RETURN_IF_ERROR(SetMiner(k, ctx, m));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.announce_provider", {}}
                              .Add("miner_id", Dec(m.MinerID))
                              .Add("endpoint", msg.Endpoint)
                              .Add("expires_at_unix", Dec(expiry))
                              .Add("last_announced_at_unix", Dec(now)));
  MsgAnnounceProviderResponse resp;
  resp.MinerId = m.MinerID;
  resp.ExpiresAtUnix = expiry;
  return resp;
}

}  // namespace zelk::storage::keeper
