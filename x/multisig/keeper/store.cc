// The keeper's records, their indexes and the wallet count.
#include <algorithm>

#include "platform/chain/context.h"
#include "platform/chain/stored_records.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/multisig/keeper/keeper.h"
#include "x/multisig/types/names.h"
#include "x/multisig/types/rules.h"

namespace zelk::multisig {
namespace {

const chain::StoreKey kStore{std::string(kStoreName)};

// The prefix byte keeps the kinds of record apart within one store; the text follows raw, with no
// length or terminator, so "ab" becomes the prefix, 0x61, 0x62. The braces matter: they make a
// single byte holding the prefix, where parentheses would make that many zero bytes.
core::Bytes TextKey(uint8_t prefix, std::string_view text) {
  core::Bytes key{prefix};
  key.insert(key.end(), text.begin(), text.end());
  return key;
}

core::Bytes SingleKey(uint8_t key) { return core::Bytes{key}; }

std::string AsText(core::ByteView b) { return std::string(b.begin(), b.end()); }

// Writes the count as eight bytes, highest first, the form walletCountRaw reads back. For 258 the
// shift by 8 puts 1 in v[6], the shift by 0 puts 2 in v[7], and the rest are zero.
core::Bytes CountValue(int64_t n) {
  core::Bytes v(8);
  const uint64_t u = static_cast<uint64_t>(n);
  for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
  return v;
}

bool HasMember(const v1::Wallet& w, std::string_view m) {
  return std::find(w.Members.begin(), w.Members.end(), m) != w.Members.end();
}

}  // namespace

core::Bytes WalletKey(std::string_view id) { return TextKey(kWalletPrefix, id); }
core::Bytes ProposalKey(std::string_view id) { return TextKey(kProposalPrefix, id); }
core::Bytes MemberWalletPrefix(std::string_view member) {
  core::Bytes key = TextKey(kMemberWalletPrefix, member);
  // The zero byte ends the member's text, so a scan for "ab" does not pick up the entries of
  // "abc".
  key.push_back(0x00);
  return key;
}
core::Bytes MemberWalletKey(std::string_view member, std::string_view wallet_id) {
  core::Bytes key = MemberWalletPrefix(member);
  key.insert(key.end(), wallet_id.begin(), wallet_id.end());
  return key;
}
core::Bytes WalletByAddressKey(std::string_view address) {
  return TextKey(kWalletByAddressPrefix, address);
}

chain::GasKVStore Keeper::store(chain::Context& ctx) const { return ctx.KVStore(kStore); }

core::Result<v1::Params> Keeper::GetParams(chain::Context& ctx) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto p, chain::ReadRecord<v1::Params>(st, SingleKey(kParamsKey)));
  // Until parameters are stored, callers get the defaults rather than an error.
  if (!p) return DefaultParams();
  return std::move(*p);
}

core::Status Keeper::SetParams(chain::Context& ctx, const v1::Params& params) const {
  auto st = store(ctx);
  return chain::WriteRecord(st, SingleKey(kParamsKey), params);
}

core::Result<std::optional<v1::Wallet>> Keeper::GetWallet(chain::Context& ctx,
                                                          std::string_view id) const {
  auto st = store(ctx);
  return chain::ReadRecord<v1::Wallet>(st, WalletKey(id));
}

// Keeps the member index, the wallet record, the address index and the count in step, so wallet
// writes should go through here. Marshalling comes first, so a wallet that cannot be encoded fails
// before anything is written.
core::Status Keeper::SetWallet(chain::Context& ctx, const v1::Wallet& wallet) const {
  ASSIGN_OR_RETURN(core::Bytes value, wallet.Marshal());
  // The old record must be read before the new one replaces it: it shows which members were
  // dropped, whether the address changed and whether the wallet is new.
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> old, GetWallet(ctx, wallet.WalletId));
  auto st = store(ctx);
  if (old) {
    // Going from members a, b to b, c deletes the entry for a here; the loop below then writes
    // those for b and c.
    for (const std::string& m : old->Members) {
      if (!HasMember(wallet, m)) RETURN_IF_ERROR(st.Delete(MemberWalletKey(m, wallet.WalletId)));
    }
  }
  for (const std::string& m : wallet.Members) {
    RETURN_IF_ERROR(st.Set(MemberWalletKey(m, wallet.WalletId), core::AsBytes(wallet.WalletId)));
  }
  RETURN_IF_ERROR(st.Set(WalletKey(wallet.WalletId), value));
  return indexWallet(ctx, old, wallet);
}

// Runs after SetWallet has stored the record. An empty old means a new wallet, the one case in
// which the count changes.
core::Status Keeper::indexWallet(chain::Context& ctx, const std::optional<v1::Wallet>& old,
                                 const v1::Wallet& wallet) const {
  auto st = store(ctx);
  if (old && old->Address != wallet.Address) {
    RETURN_IF_ERROR(st.Delete(WalletByAddressKey(old->Address)));
  }
  RETURN_IF_ERROR(st.Set(WalletByAddressKey(wallet.Address), core::AsBytes(wallet.WalletId)));
  if (old) return {};
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, st.Get(SingleKey(kWalletCountKey)));
  // A missing count is left missing: starting it at 1 would hide wallets stored earlier.
  // CountWallets scans the records until RebuildWalletIndexes writes a first count.
  if (!raw) return {};
  ASSIGN_OR_RETURN(RawCount count, walletCountRaw(ctx));
  if (count.present) return st.Set(SingleKey(kWalletCountKey), CountValue(count.count + 1));
  // A count of a length the module never writes: count afresh (the new wallet is stored).
  int64_t n = 0;
  RETURN_IF_ERROR(IterateWallets(ctx, [&](const v1::Wallet&) {
    ++n;
    return false;
  }));
  return st.Set(SingleKey(kWalletCountKey), CountValue(n));
}

core::Result<std::optional<v1::Wallet>> Keeper::WalletByAddress(chain::Context& ctx,
                                                                std::string_view address) const {
  // An empty address would turn the key into the bare prefix, so it is answered as not found
  // without a read.
  if (address.empty()) return std::optional<v1::Wallet>();
  auto st = store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> id, st.Get(WalletByAddressKey(address)));
  if (!id) return std::optional<v1::Wallet>();
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> w, GetWallet(ctx, AsText(*id)));
  // The index is a hint and the record decides: an entry whose wallet is gone, or now has another
  // address, reads as not found.
  if (!w || w->Address != address) return std::optional<v1::Wallet>();
  return w;
}

core::Result<bool> Keeper::HasWalletAddress(chain::Context& ctx, std::string_view address) const {
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> w, WalletByAddress(ctx, address));
  return w.has_value();
}

core::Result<WalletMembersResult> Keeper::WalletMembers(chain::Context& ctx,
                                                        std::string_view address) const {
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> w, WalletByAddress(ctx, address));
  WalletMembersResult r;
  // An unknown address is not an error, so callers must look at found before using the members or
  // threshold.
  if (!w) return r;
  r.members = w->Members;
  r.threshold = w->Threshold;
  r.found = true;
  return r;
}

core::Result<std::vector<v1::Wallet>> Keeper::WalletsByMember(chain::Context& ctx,
                                                              std::string_view member) const {
  // The ids are collected and the iterator closed before the wallet records are read, so the two
  // kinds of read do not overlap.
  std::vector<core::Bytes> ids;
  {
    auto st = store(ctx);
    ASSIGN_OR_RETURN(auto it, st.PrefixAscending(MemberWalletPrefix(member)));
    for (; it->Valid(); it->Next()) ids.emplace_back(it->Value().begin(), it->Value().end());
    RETURN_IF_ERROR(it->Close());
  }
  std::vector<v1::Wallet> out;
  for (const core::Bytes& id : ids) {
    ASSIGN_OR_RETURN(std::optional<v1::Wallet> w, GetWallet(ctx, AsText(id)));
    // An index entry without a wallet record is skipped, so the result can be shorter than
    // CountWalletsByMember reports.
    if (w) out.push_back(std::move(*w));
  }
  return out;
}

// Resolves a text first as a wallet address, then as a creator. The second step goes through the
// member index, so it finds a creator's wallets just where the creator is also a member.
core::Result<std::optional<v1::Wallet>> Keeper::WalletEntity(chain::Context& ctx,
                                                             std::string_view text) const {
  if (text.empty()) return std::optional<v1::Wallet>();
  ASSIGN_OR_RETURN(std::optional<v1::Wallet> at, WalletByAddress(ctx, text));
  if (at) return at;
  ASSIGN_OR_RETURN(std::vector<v1::Wallet> wallets, WalletsByMember(ctx, text));
  std::optional<v1::Wallet> best;
  for (v1::Wallet& w : wallets) {
    if (w.Creator != text || w.WalletId.empty()) continue;
    // The smallest id in byte order wins, which makes the choice repeatable: between "ops" and
    // "dao" the result is "dao".
    if (!best || w.WalletId < best->WalletId) best = std::move(w);
  }
  return best;
}

core::Result<std::optional<v1::Proposal>> Keeper::GetProposal(chain::Context& ctx,
                                                              std::string_view id) const {
  auto st = store(ctx);
  return chain::ReadRecord<v1::Proposal>(st, ProposalKey(id));
}

core::Status Keeper::SetProposal(chain::Context& ctx, const v1::Proposal& proposal) const {
  auto st = store(ctx);
  return chain::WriteRecord(st, ProposalKey(proposal.ProposalId), proposal);
}

// Tells a usable count from one that needs a scan. A missing value or one of an odd length leaves
// present unset, while an empty value counts as present.
core::Result<Keeper::RawCount> Keeper::walletCountRaw(chain::Context& ctx) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, st.Get(SingleKey(kWalletCountKey)));
  RawCount c;
  if (!raw) return c;
  if (raw->empty()) {
    c.present = true;
    return c;
  }
  // Only the 8-byte form is a count; any other length is left to a recount.
  if (raw->size() != 8) return c;
  uint64_t u = 0;
  // Highest byte first, undoing CountValue: trailing bytes 1 and 2 give 1 << 8 | 2 = 258.
  for (uint8_t b : *raw) u = u << 8 | b;
  c.count = static_cast<int64_t>(u);
  c.present = true;
  return c;
}

core::Result<int64_t> Keeper::CountWallets(chain::Context& ctx) const {
  ASSIGN_OR_RETURN(RawCount c, walletCountRaw(ctx));
  if (c.present) return c.count;
  // Without a usable count the wallet records are scanned, at a cost that grows with their number.
  // The result is not saved, so this stays a pure read.
  int64_t n = 0;
  RETURN_IF_ERROR(IterateWallets(ctx, [&](const v1::Wallet&) {
    ++n;
    return false;
  }));
  return n;
}

// Counts index entries without loading the wallets, which keeps the per-member check in
// CreateWallet cheap.
core::Result<int64_t> Keeper::CountWalletsByMember(chain::Context& ctx,
                                                   std::string_view member) const {
  if (member.empty()) return int64_t{0};
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(MemberWalletPrefix(member)));
  int64_t n = 0;
  for (; it->Valid(); it->Next()) ++n;
  RETURN_IF_ERROR(it->Close());
  return n;
}

// Visits wallets in key order until the visitor returns true; returning false goes on. The
// iterator is open while the visitor runs, so a caller that wants to write should collect first,
// as RebuildWalletIndexes does.
core::Status Keeper::IterateWallets(chain::Context& ctx,
                                    const std::function<bool(const v1::Wallet&)>& visit) const {
  auto st = store(ctx);
  ASSIGN_OR_RETURN(auto it, st.PrefixAscending(SingleKey(kWalletPrefix)));
  for (; it->Valid(); it->Next()) {
    v1::Wallet w;
    // A record that does not decode is passed over, so it is missing from scanned counts and
    // rebuilt indexes too.
    if (!proto::UnmarshalFresh(w, it->Value())) continue;
    if (visit(w)) break;
  }
  return it->Close();
}

core::Result<bool> Keeper::WalletIndexesReady(chain::Context& ctx) const {
  auto st = store(ctx);
  return st.Has(SingleKey(kWalletIndexesReadyKey));
}

// Rewrites the address entries and the count from the wallet records; the member index is left
// alone. Running it again over the same wallets gives the same result.
core::Result<int64_t> Keeper::RebuildWalletIndexes(chain::Context& ctx) const {
  std::vector<v1::Wallet> wallets;
  RETURN_IF_ERROR(IterateWallets(ctx, [&](const v1::Wallet& w) {
    wallets.push_back(w);
    return false;
  }));
  auto st = store(ctx);
  for (const v1::Wallet& w : wallets) {
    RETURN_IF_ERROR(st.Set(WalletByAddressKey(w.Address), core::AsBytes(w.WalletId)));
  }
  const int64_t n = static_cast<int64_t>(wallets.size());
  RETURN_IF_ERROR(st.Set(SingleKey(kWalletCountKey), CountValue(n)));
  return n;
}

core::Status Keeper::EnsureWalletIndexes(chain::Context& ctx) const {
  ASSIGN_OR_RETURN(bool ready, WalletIndexesReady(ctx));
  if (ready) return {};
  ASSIGN_OR_RETURN([[maybe_unused]] int64_t n, RebuildWalletIndexes(ctx));
  auto st = store(ctx);
  // The marker is written last, so a failed rebuild leaves it unset and the next call tries again.
  // Once it is set, later calls return after one lookup.
  return st.Set(SingleKey(kWalletIndexesReadyKey), core::Bytes{0x01});
}

}  // namespace zelk::multisig
