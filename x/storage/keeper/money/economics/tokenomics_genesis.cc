/*
 * Carries out the one-time funding of the emission pools and the airdrop. Addresses and amounts
 * are checked before any coin moves; the transfers, the pools ledger, the recipient records and
 * the marker then go into a cached branch. An error on the way returns before the branch is
 * written, so the caller's context keeps its state and a later call can start again.
 */
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"

#include <array>
#include <string>

#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/tokenomics_address.h"

namespace zelk::storage::keeper {

namespace {

core::Error TokenomicsError(std::string_view what, const core::Error& cause) {
  return core::Error::Wrap("tokenomics: " + std::string(what), cause);
}

// An absent amount counts as 0, so its pool starts empty and an absent airdrop is not paid.
core::BigInt FieldOrZero(const proto::BigIntField& f) { return f ? *f : core::BigInt(0); }

}  // namespace

core::Status InitTokenomics(const Keeper& k, chain::Context& ctx, const Tokenomics& t) {
  {
    auto store = k.store(ctx);
    ASSIGN_OR_RETURN(bool done, store.Has(TokenomicsMarkerKey()));
    // This comes before the bank check, so a repeated call succeeds even without a bank keeper.
    if (done) return {};
  }
  chain::BankKeeper* bank = k.Bank();
  if (bank == nullptr) return core::Fail("tokenomics: bank keeper not wired");

  struct Named {
    std::string_view what;
    const std::string* text;
  };
  // The positions matter below: 0 pays, 3 receives the airdrop, and 1 and 2 are only recorded as
  // text, which is why just 0 and 3 are parsed back into account bytes.
  const std::array<Named, 4> addresses = {{{"funding source", &t.FundingSource},
                                           {"foundation recipient", &t.FoundationAddress},
                                           {"retrieval recipient", &t.RetrievalAddress},
                                           {"airdrop recipient", &t.AirdropAddress}}};
  std::array<std::string, 4> normalized;
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto n = normalizeTokenomicsAddress(*addresses[i].text);
    if (!n) return core::Fail(TokenomicsError(addresses[i].what, n.error()));
    normalized[i] = std::move(*n);
  }
  auto funding = encoding::AccountAddressFromBech32(normalized[0]);
  if (!funding) return core::Fail(TokenomicsError("funding source", funding.error()));
  auto airdrop_to = encoding::AccountAddressFromBech32(normalized[3]);
  if (!airdrop_to) return core::Fail(TokenomicsError("airdrop recipient", airdrop_to.error()));

  const std::array<core::BigInt, 5> amounts = {
      FieldOrZero(t.StoragePool), FieldOrZero(t.ValidatorPool), FieldOrZero(t.FoundationPool),
      FieldOrZero(t.RetrievalPool), FieldOrZero(t.Airdrop)};
  for (const core::BigInt& a : amounts) {
    if (a.sign() < 0) return core::Fail("tokenomics: negative funding amount " + a.str());
  }
  // The airdrop, amounts[4], is left out because it goes straight to its recipient. With pools of
  // 50, 20, 20 and 10 and an airdrop of 5, the module receives 100 and the funding source pays
  // 105.
  const core::BigInt total = amounts[0] + amounts[1] + amounts[2] + amounts[3];

  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  if (total.sign() > 0) {
    ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, total));
    auto sent = bank->SendCoinsFromAccountToModule(b, *funding, kModuleAccountName, coins);
    if (!sent) return core::Fail(TokenomicsError("fund emission pools", sent.error()));
  }
  if (amounts[4].sign() > 0) {
    ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, amounts[4]));
    auto sent = bank->SendCoins(b, *funding, *airdrop_to, coins);
    if (!sent) return core::Fail(TokenomicsError("pay airdrop", sent.error()));
  }
  // The ledger is written even when the total is 0, and its four amounts add up to exactly what
  // was sent to the module.
  auto written = SetEmissionPools(k, b, EmissionPools{amounts[0], amounts[1], amounts[2],
                                                      amounts[3]});
  if (!written) return core::Fail(TokenomicsError("write emission pools ledger", written.error()));
  // This store must come from the branch; one opened on ctx would keep its writes even if a later
  // step failed.
  auto store = k.store(b);
  RETURN_IF_ERROR(store.Set(FoundationAddressKey(), core::AsBytes(normalized[1])));
  RETURN_IF_ERROR(store.Set(RetrievalAddressKey(), core::AsBytes(normalized[2])));
  RETURN_IF_ERROR(store.Set(AirdropAddressKey(), core::AsBytes(normalized[3])));
  RETURN_IF_ERROR(store.Set(TokenomicsMarkerKey(), core::Bytes{prefix::kMarker}));
  branch->Write();
  return {};
}

}  // namespace zelk::storage::keeper
