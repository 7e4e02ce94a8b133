// A chain for the multisig keeper's tests: the fake account and bank services, the toy module
// (its MsgAdd is the inner message wallets run) and the multisig module with test gates, under
// a block driver. Accounts are Bech32(b) for a byte b; wallets are made by transactions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/fakes/fake_account_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/genesis_json.h"
#include "platform/chain/tests/test_accounts.h"
#include "platform/chain/tests/test_blocks.h"
#include "platform/chain/tests/toy/toy_module.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "proto/zelk/chaintest/toy.zpb.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "x/multisig/module/multisig_module.h"
#include "x/multisig/types/errors.h"
#include "x/multisig/types/names.h"

namespace zelk::multisig::testing {

// Assembles an application from fake accounts, a fake bank, the toy module and the multisig
// module, and drives it one block at a time. A message passes through Pack, Run and Block to the
// driver and comes back as a TxResult, from which Response takes the typed answer. Start has to
// succeed before anything else touches the chain, because it creates the driver. The clock begins
// at this constant and moves when Block is called; the state readers use a context at the time of
// the latest block.
inline constexpr int64_t kT0 = 1700000000;

using chain::testing::Account;
using chain::testing::Bech32;
// Handed to the keeper as its authority; a genesis that leaves the field empty ends up with this
// value.
inline const std::string kAuthority = Bech32(0xa0);

template <typename M>
zelk::wkt::Any Pack(const M& msg) {
  // The Result is dereferenced unchecked, so this is meant for messages that PackAny accepts.
  return *chain::PackAny(msg);
}

// The toy module's counter message, signed by `signer`.
inline chaintest::MsgAdd AddMsg(const std::string& signer, const std::string& name, int64_t n,
                                bool fail = false) {
  chaintest::MsgAdd m;
  m.Signer = signer;
  m.Name = name;
  m.Amount = core::BigInt(n);
  // Makes the handler fail once it has written, which lets a test see that the writes are rolled
  // back.
  m.FailAfterWrites = fail;
  return m;
}

// Gates that refuse the message types listed in them.
class ListGate final : public ValidatorGate, public UpgradeGate, public PauseGate {
 public:
  core::Status CheckMsg(chain::Context&, const proto::Message& m) override { return Check(m); }
  core::Status CheckUpgradeMsg(chain::Context&, const proto::Message& m) override {
    return Check(m);
  }
  // Independent of the refused list: a pause holds for whichever message is asked about.
  bool IsPaused(chain::Context&) override { return paused; }

  // Full message names, such as zelk.chaintest.MsgAdd. Empty by default, so a new gate lets
  // everything through.
  std::set<std::string> refused;
  bool paused = false;

 private:
  core::Status Check(const proto::Message& m) {
    if (refused.contains(std::string(m.FullName()))) return core::Fail("gate says no");
    return {};
  }
};

class TestChain {
 public:
  // Modules are added before the application starts, and the driver is made after that. The first
  // failure returns at once and leaves the driver unset.
  core::Status Start(std::optional<proto::Json> genesis = std::nullopt) {
    RETURN_IF_ERROR(app.Add(accounts));
    RETURN_IF_ERROR(app.Add(bank));
    RETURN_IF_ERROR(app.Add(toy));
    RETURN_IF_ERROR(app.Add(module));
    RETURN_IF_ERROR(app.Start());
    driver = std::make_unique<chain::BlockDriver>(app, "zelk-test-1");
    return driver->InitChain(genesis ? *genesis : app.DefaultGenesis(), kT0);
  }

  // Writes made through this context are seen by later blocks, which tests use to change state
  // behind the module's back.
  chain::Context Ctx() { return driver->CommittedContext(time_); }

  // Takes an absolute time, where Run takes an advance. The clock is stored first, so later
  // contexts and runs start from this block.
  chain::BlockResult Block(int64_t time, std::vector<zelk::wkt::Any> msgs = {}) {
    time_ = time;
    return chain::testing::RunTestBlock(*driver, time, std::move(msgs));
  }
  // One block with one transaction of `msg`; the log without the framework's prefix.
  template <typename M>
  chain::TxResult Run(const M& msg, int64_t advance = 5) {
    // With the default advance, the first transaction after Start runs at kT0 + 5, the second at
    // kT0 + 10.
    auto result = Block(time_ + advance, {Pack(msg)});
    return chain::testing::FirstTxUnprefixed(result);
  }
  template <typename R>
  R Response(const chain::TxResult& tx) {
    EXPECT_EQ(tx.responses.size(), 1u) << tx.log;
    // A failed transaction has no response; returning an empty R lets the test report the failure
    // above instead of reading past the end.
    if (tx.responses.empty()) return R();
    return *chain::UnpackAnyAs<R>(tx.responses[0]);
  }

  // Creates `id` with members Bech32(b) for each byte, created by the first member.
  std::string CreateWallet(const std::string& id, const std::vector<uint8_t>& members,
                           uint32_t threshold) {
    v1::MsgCreateWallet m;
    m.Creator = Bech32(members.at(0));
    m.WalletId = id;
    for (uint8_t b : members) m.Members.push_back(Bech32(b));
    m.Threshold = threshold;
    auto tx = Run(m);
    // A non-fatal check, since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(tx.Ok()) << tx.log;
    return Response<v1::MsgCreateWalletResponse>(tx).Address;
  }
  std::string Propose(uint8_t proposer, const std::string& wallet,
                      std::vector<zelk::wkt::Any> msgs) {
    v1::MsgPropose m;
    m.Proposer = Bech32(proposer);
    m.WalletId = wallet;
    m.Messages = std::move(msgs);
    auto tx = Run(m);
    EXPECT_TRUE(tx.Ok()) << tx.log;
    return Response<v1::MsgProposeResponse>(tx).ProposalId;
  }
  // Returns the raw result without checking it, so a test can also use it for refusals.
  chain::TxResult Approve(uint8_t member, const std::string& proposal) {
    v1::MsgApprove m;
    m.Member = Bech32(member);
    m.ProposalId = proposal;
    return Run(m);
  }
  chain::TxResult Execute(uint8_t executor, const std::string& proposal) {
    v1::MsgExecute m;
    m.Executor = Bech32(executor);
    m.ProposalId = proposal;
    return Run(m);
  }
  // The advance lets a test place the cancel at an exact age of the proposal.
  chain::TxResult Cancel(uint8_t member, const std::string& proposal, int64_t advance = 5) {
    v1::MsgCancel m;
    m.Member = Bech32(member);
    m.ProposalId = proposal;
    return Run(m, advance);
  }

  v1::Proposal ProposalOf(const std::string& id) {
    chain::Context ctx = Ctx();
    auto p = module.keeper().GetProposal(ctx, id);
    // A failed read and a missing proposal both give an empty record, whose blank Status matches
    // no real one.
    return p && *p ? **p : v1::Proposal{};
  }
  v1::Wallet WalletOf(const std::string& id) {
    chain::Context ctx = Ctx();
    auto w = module.keeper().GetWallet(ctx, id);
    // A missing wallet reads as nonce 0, so a check for 0 does not by itself prove that the wallet
    // exists.
    return w && *w ? **w : v1::Wallet{};
  }
  int64_t Counter(const std::string& name) {
    chain::Context ctx = Ctx();
    auto v = toy.Value(ctx, name);
    // A failed read gives -1, which keeps it apart from a counter at 0.
    return v ? v->Big().convert_to<int64_t>() : -1;
  }

  // Returns the first match. Without one the event has an empty type, which tests use to check
  // that nothing was emitted.
  static chain::Event EventOf(const std::vector<chain::Event>& events, std::string_view type) {
    for (const auto& e : events) {
      if (e.type == type) return e;
    }
    return {};
  }

  int64_t time_ = kT0;
  chain::Application app;
  chain::fakes::FakeAccountKeeper accounts;
  // Built from accounts, which must therefore be declared above it.
  chain::fakes::FakeBankKeeper bank{accounts};
  chain::toy::ToyModule toy;
  MultisigModule module{KeeperServices{.authority = kAuthority, .bank = &bank, .denom = "aost"}};
  // Declared last, so it is destroyed before the application it was given.
  std::unique_ptr<chain::BlockDriver> driver;
};

inline std::string Attr(const chain::Event& e, std::string_view key) {
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  // A marker instead of an empty string, so a missing attribute differs from an empty one.
  return "<none>";
}

}  // namespace zelk::multisig::testing
