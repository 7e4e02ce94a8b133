// The keeper's base: store access, parameters, the pause check, service fees, key records and
// their master index, and the shared rules of daily windows and limits.
#include <algorithm>

#include "platform/chain/coins.h"
#include "platform/chain/context.h"
#include "platform/chain/event.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/eth/address.h"
#include "platform/eth/public_key.h"
#include "x/agentkey/keeper/keeper.h"
#include "x/agentkey/keeper/module_errors.h"
#include "x/agentkey/keeper/record_store.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/params.h"
#include "x/agentkey/types/signer.h"
#include "x/agentkey/types/store_keys.h"

namespace zelk::agentkey {

namespace {
const chain::StoreKey kStore{std::string(kStoreName)};
}  // namespace

// With used 7 and limit 10, an amount of 3 passes and 4 is refused. A limit of 0 refuses each
// positive amount. Callers must pass a used that is not negative, or the subtraction below loses
// its guarantee.
bool limitExceeded(const chain::Int& used, const chain::Int& amount, const chain::Int& limit) {
  if (limit.IsNegative()) return false;
  // Usage can already lie above the limit, for instance after the limit was lowered; then even an
  // amount of 0 is refused.
  if (used > limit) return true;
  // used lies in [0, limit]: limit - used cannot overflow.
  return amount > *limit.Sub(used);
}

int64_t nextUTCMidnight(int64_t t) {
  constexpr int64_t kDay = 86'400;
  int64_t day = t / kDay;
  // Integer division truncates toward zero, so times before 1970 need rounding down. For t = -1
  // the quotient is 0 and the remainder -1; day becomes -1 and the result is 0, the midnight one
  // second later.
  if (t % kDay < 0) --day;
  return (day + 1) * kDay;
}

core::Result<std::string> AgentKeyAddress(std::string_view public_key) {
  if (public_key.starts_with("0x")) public_key.remove_prefix(2);
  ASSIGN_OR_RETURN(core::Bytes bytes, core::HexDecode(public_key));
  // 33 bytes is a compressed point and 65 an uncompressed one with its prefix byte; a bare 64-byte
  // key is refused.
  if (bytes.size() != 33 && bytes.size() != 65) return core::Fail("invalid public key length");
  ASSIGN_OR_RETURN(eth::PublicKey key, eth::PublicKey::Parse(bytes));
  // The address comes from the parsed point, so both encodings of one key give the same text.
  return eth::LowerHex(eth::AddressOf(key));
}

core::Result<chain::AccAddress> feeGrantAddress(std::string_view hex_address) {
  std::string_view digits = hex_address;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  auto bytes = core::HexDecode(digits);
  // The length is tested without the prefix. Exactly 40 digits decode to 20 bytes, which keeps the
  // copy below inside the account array. The error quotes the text as it was passed in.
  if (digits.size() != 40 || !bytes) {
    return core::Fail("invalid hex address " + core::Quote(hex_address));
  }
  chain::AccAddress a{};
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

std::optional<int64_t> grantExpiration(const v1::AgentKey& key) {
  if (key.ExpiresAtUnix <= 0) return std::nullopt;
  return key.ExpiresAtUnix;
}

Keeper Keeper::WithSurfacePause(txblacklist::SurfacePauseReader* reader) const {
  Keeper copy = *this;
  copy.s_.surface_pause = reader;
  return copy;
}

chain::GasKVStore Keeper::store(chain::Context& ctx) const { return ctx.KVStore(kStore); }

// Defaults are applied on reading, while SetParams stores what it is given. Code that reads the
// record directly would miss them.
core::Result<v1::Params> Keeper::GetParams(chain::Context& ctx) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(std::optional<v1::Params> p, ReadRecord<v1::Params>(st, ParamsStoreKey()));
  if (!p) return DefaultParams();
  return WithDefaults(*p);
}

core::Status Keeper::SetParams(chain::Context& ctx, const v1::Params& params) const {
  auto st = store(ctx);
  return WriteRecord(st, ParamsStoreKey(), params);
}

core::Status Keeper::requireSurfaceWritable(chain::Context& ctx) const {
  // Without a pause reader the surface counts as writable.
  if (s_.surface_pause != nullptr &&
      s_.surface_pause->IsSurfacePaused(ctx, txblacklist::kSurfaceAgentKey)) {
    return core::Fail(core::Error::Wrap("agent key write surface is paused", SurfacePausedError()));
  }
  return {};
}

core::Status Keeper::chargeServiceFee(chain::Context& ctx, const chain::AccAddress& payer,
                                      const chain::Int& fee) const {
  if (fee.IsZero() || s_.bank == nullptr) return {};
  auto fail = [](const core::Error& e) { return FailWith(kErrInvalidRequest, "service fee: " + e.Text()); };
  auto coins = chain::Coins::Of(s_.fee_denom, fee);
  if (!coins) return fail(coins.error());
  // The event follows the transfer, so a failed payment returns before anything is emitted.
  if (auto s = s_.bank->SendCoinsFromAccountToModule(ctx, payer, kFeePoolModule, *coins); !s) {
    return fail(s.error());
  }
  ctx.EventManager().Emit(chain::Event{"ostrel.agentkey.service_fee", {}}
                              .Add("payer", encoding::AccountAddressToBech32(payer))
                              .Add("amount_wei", fee.String()));
  return {};
}

core::Result<std::optional<v1::AgentKey>> Keeper::FindKey(chain::Context& ctx,
                                                          std::string_view address) const {
  auto st = store(ctx);
  return ReadRecord<v1::AgentKey>(st, KeyStoreKey(address));
}

// The lookup interface has no room for an error: a store failure, an absent key and an undecodable
// one all come back as an empty key with false. Use FindKey where the difference matters.
std::pair<v1::AgentKey, bool> Keeper::GetKey(chain::Context& ctx, std::string_view address) {
  auto key = FindKey(ctx, address);
  if (!key || !*key) return {v1::AgentKey(), false};
  return {**key, true};
}

// Writes two rows, the record and an index entry under its master whose value is the key's
// address. No older index entry is removed, so Master must stay the same across saves of one
// address.
core::Status Keeper::SetKey(chain::Context& ctx, const v1::AgentKey& key) const {
  auto st = store(ctx);
  RETURN_IF_ERROR(WriteRecord(st, KeyStoreKey(key.Address), key));
  return st.Set(MasterKeyStoreKey(key.Master, key.Address), core::AsBytes(key.Address));
}

// Walks the master's index and loads each record through FindKey, so an entry without a readable
// record is passed over. The visitor returns true to stop, false to go on.
core::Status Keeper::IterateKeysByMaster(
    chain::Context& ctx, std::string_view master,
    const std::function<bool(const v1::AgentKey&)>& visit) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(MasterKeysScanPrefix(master)));
  for (; it->Valid(); it->Next()) {
    const std::string agent(it->Value().begin(), it->Value().end());
    auto key = FindKey(ctx, agent);
    if (!key) {
      (void)it->Close();  // the read's error is the one reported
      return std::unexpected(key.error());
    }
    if (*key && visit(**key)) break;
  }
  // Also reached after an early stop, so an error on closing is reported then too.
  return it->Close();
}

core::Status Keeper::IterateKeys(chain::Context& ctx,
                                 const std::function<bool(const v1::AgentKey&)>& visit) const {
  auto st = store(ctx);
  return WalkRecords<v1::AgentKey>(st, core::Bytes{kKeyPrefix},
                                   [&](core::ByteView, const v1::AgentKey& k) { return visit(k); });
}

// Counts keys of whatever status, revoked and expired included. It loads each record, so the cost
// grows with the number of keys.
core::Result<uint64_t> Keeper::CountKeysFor(chain::Context& ctx, std::string_view master) const {
  uint64_t n = 0;
  RETURN_IF_ERROR(IterateKeysByMaster(ctx, master, [&](const v1::AgentKey&) {
    ++n;
    return false;
  }));
  return n;
}

// Takes the highest ordinal in use plus one, not the count, so a gap cannot lead to a duplicate:
// ordinals 1 and 4 give 5, where the count would give 3. A master without keys starts at 1.
core::Result<uint64_t> Keeper::NextKeyOrdinal(chain::Context& ctx, std::string_view master) const {
  uint64_t highest = 0;
  RETURN_IF_ERROR(IterateKeysByMaster(ctx, master, [&](const v1::AgentKey& k) {
    highest = std::max(highest, k.Ordinal);
    return false;
  }));
  return highest + 1;
}

// The order of the checks decides which error a caller sees: a missing key first, then a foreign
// master, and the status last, so another master does not learn that a key is revoked.
core::Result<std::pair<chain::AccAddress, v1::AgentKey>> Keeper::mutableKey(
    chain::Context& ctx, std::string_view master, std::string_view agent) const {
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key, FindKey(ctx, agent));
  if (!key) return FailCode(kErrAgentKeyNotFound);
  if (!SameAccount(key->Master, master)) return FailCode(kErrInvalidSigner);
  // Only revoked is final here; a key marked expired passes and can still be changed.
  if (key->Status == kStatusRevoked) return FailWith(kErrAgentKeyInactive, "revoked");
  auto account = encoding::AccountAddressFromBech32(master);
  if (!account) return FailWith(kErrInvalidRequest, "invalid master address");
  return std::pair{*account, std::move(*key)};
}

// Looks the key up under the account's Bech32 text. A key of another master is answered like an
// absent one, and the status is not checked, so callers must test for revoked or expired keys
// themselves.
core::Result<std::optional<v1::AgentKey>> Keeper::GetKeyByAgentAddress(
    chain::Context& ctx, const chain::AccAddress& account, std::string_view master) const {
  ASSIGN_OR_RETURN(std::optional<v1::AgentKey> key,
                   FindKey(ctx, encoding::AccountAddressToBech32(account)));
  if (key && SameAccount(key->Master, master)) return key;
  return std::optional<v1::AgentKey>();
}

}  // namespace zelk::agentkey
