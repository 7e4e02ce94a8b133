// Execution of a proposal's messages as the wallet itself, through the router's signer path.
//
// For each message, in order, on the one context the proposal's execution runs in (each sees
// the writes of those before it; the transaction fails as a whole when one fails):
//   unpack it                     "unpack inner message: %w"
//   its signers                   "signers of %T: %w"
//   exactly the wallet's address  1309 behind "inner message %T must be signed by the wallet
//                                 address %s"
//   the validator gate            "wallet %s cannot execute %T: %w"
//   the upgrade gate              the same text
//   the pause gate, unless exempt "wallet %s cannot execute %T while the chain is paused: %w"
//                                 with 1311 as the cause
//   its handler                   "no handler for %T"; "execute %T: %w"
// %T is the message's full protobuf name. The inner messages' events stay in the transaction's
// events, after those emitted before them.
#include <array>

#include "platform/chain/any.h"
#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "x/multisig/keeper/keeper.h"
#include "x/multisig/types/errors.h"

namespace zelk::multisig {
namespace {

std::string TypeName(const proto::Message& msg) { return std::string(msg.FullName()); }

}  // namespace

core::Status Keeper::ExecuteMessages(chain::Context& ctx, const v1::Wallet& wallet,
                                     const std::vector<zelk::wkt::Any>& messages) const {
  if (router_ == nullptr) return core::Fail("multisig router is not configured");
  auto address = encoding::AccountAddressFromBech32(wallet.Address);
  if (!address) {
    return core::Fail(core::Error::WrapText(
        "wallet address " + core::Quote(wallet.Address) + ": " + address.error().Text(),
        address.error()));
  }
  const std::string& who = wallet.Address;
  auto cannot = [&who](const proto::Message& m, const core::Error& cause) {
    return core::Error::WrapText(
        "wallet " + who + " cannot execute " + TypeName(m) + ": " + cause.Text(), cause);
  };
  std::vector<chain::MsgGate> gates;
  if (ValidatorGate* g = validator_gate_) {
    gates.push_back([g, cannot](chain::Context& c, const proto::Message& m) -> core::Status {
      if (auto s = g->CheckMsg(c, m); !s) return core::Fail(cannot(m, s.error()));
      return {};
    });
  }
  if (UpgradeGate* g = upgrade_gate_) {
    gates.push_back([g, cannot](chain::Context& c, const proto::Message& m) -> core::Status {
      if (auto s = g->CheckUpgradeMsg(c, m); !s) return core::Fail(cannot(m, s.error()));
      return {};
    });
  }
  if (PauseGate* g = pause_gate_) {
    const PauseExemption& exempt = pause_exempt_;
    gates.push_back([g, &exempt, &who](chain::Context& c, const proto::Message& m) -> core::Status {
      if (!g->IsPaused(c) || (exempt && exempt(m))) return {};
      const core::Error paused = MultisigError(kErrChainPaused);
      return core::Fail(core::Error::WrapText("wallet " + who + " cannot execute " + TypeName(m) +
                                                  " while the chain is paused: " + paused.Text(),
                                              paused));
    });
  }

  for (const zelk::wkt::Any& any : messages) {
    auto msg = chain::UnpackAny(router_->Registry(), any, chain::kMsgInterface);
    if (!msg) return core::Fail(core::Error::Wrap("unpack inner message", msg.error()));
    const proto::Message& m = **msg;
    auto ran = router_->RunAsSigner(ctx, *address, m, gates);
    if (ran) continue;
    const core::Error& cause = ran.error().cause;
    switch (ran.error().step) {
      case chain::SignerRunStep::kSigners:
        return core::Fail(core::Error::Wrap("signers of " + TypeName(m), cause));
      case chain::SignerRunStep::kWrongSigner:
        return Refuse(kErrNotAuthorizedByWallet, "inner message " + TypeName(m) +
                                                     " must be signed by the wallet address " +
                                                     who);
      case chain::SignerRunStep::kGate:
        return core::Fail(cause);
      case chain::SignerRunStep::kNoHandler:
        return core::Fail("no handler for " + TypeName(m));
      case chain::SignerRunStep::kHandler:
        return core::Fail(core::Error::Wrap("execute " + TypeName(m), cause));
    }
  }
  return {};
}

}  // namespace zelk::multisig
