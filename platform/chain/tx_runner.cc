/*
 * Executes one transaction against a block context and turns the outcome into a result. Run
 * derives a base context with its own meter and event list, then gives the ante and the messages a
 * branch each; a branch that is not written leaves nothing in the base. Writes pass on with each
 * branch, while events gather in the transaction's list and reach the block's at the end.
 */
#include "platform/chain/tx_runner.h"

#include "platform/chain/any.h"
#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/signer_fields.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"

namespace zelk::chain {

core::Status TxRunner::RunMessages(Context& ctx, const Tx& tx, TxResult& result) const {
  for (size_t i = 0; i < tx.messages.size(); ++i) {
    const zelk::wkt::Any& any = tx.messages[i];
    // A lambda, so that the macros' early returns end only this step and the code below can add
    // the message index to any of its errors.
    auto step = [&]() -> core::Status {
      ASSIGN_OR_RETURN(std::unique_ptr<proto::Message> msg,
                       UnpackAny(interfaces_, any, kMsgInterface));
      // A type for which the router has no signer fields skips the address check.
      if (const std::vector<std::string>* fields = router_.SignerFieldsOf(any.TypeUrl)) {
        ASSIGN_OR_RETURN(std::vector<std::string> signers, SignerTexts(*msg, *fields));
        for (const std::string& signer : signers) {
          auto address = encoding::AccountAddressFromBech32(signer);
          if (!address) {
            return core::Fail(kErrInvalidAddress.Wrap("invalid signer address " +
                                                      core::Quote(signer) + ": " +
                                                      address.error().Text()));
          }
        }
      }
      ASSIGN_OR_RETURN(std::unique_ptr<proto::Message> response, router_.Dispatch(ctx, *msg));
      ASSIGN_OR_RETURN(zelk::wkt::Any packed, PackAny(*response));
      result.responses.push_back(std::move(packed));
      ctx.EventManager().Emit(Event{"message", {}}.Add("action", any.TypeUrl));
      return {};
    };
    if (auto s = step(); !s) {
      return core::Fail(core::Error::Wrap(
          "failed to execute message; message index: " + std::to_string(i), s.error()));
    }
  }
  return {};
}

TxResult TxRunner::Run(const Context& block_ctx, const Tx& tx, const TxAnte& ante) const {
  TxResult result;
  GasMeter meter = tx.gas_limit == 0 ? GasMeter::Infinite() : GasMeter(tx.gas_limit);
  EventManager tx_events;
  // The meter and event list are locals of Run, so neither this context nor its branches may
  // outlive the call.
  const Context base = block_ctx.WithGasMeter(meter).WithEventManager(tx_events);
  bool ante_passed = true;
  if (ante) {
    auto branch = base.Branch();
    if (core::Status s = ante(branch->Ctx()); s) {
      branch->Write();
    } else {
      result.error = s.error();
      ante_passed = false;
    }
  }
  // The ante's events stay with its writes, whatever the messages do.
  const size_t ante_events = tx_events.Events().size();
  if (ante_passed) {
    // Branched after the ante's branch was written, so the messages see its effects, such as a fee
    // already taken from the balance.
    auto branch = base.Branch();
    core::Status s = RunMessages(branch->Ctx(), tx, result);
    if (s) {
      branch->Write();
    } else {
      result.error = s.error();
    }
  }
  result.gas_used = meter.ConsumedToLimit();
  result.gas_wanted = meter.Limit();
  if (result.error) {
    result.responses.clear();
    result.log = result.error->Text();
    if (const RegisteredError* registered = errors_.Find(*result.error)) {
      result.code = registered->Code();
      result.codespace = std::string(registered->Codespace());
    } else {
      result.code = kInternalCode;
      result.codespace = std::string(kUndefinedCodespace);
    }
    if (ante_passed && ante_events > 0) {
      std::vector<Event> kept = tx_events.Take();
      // Keeps just the first ante_events entries, which are the ante's because it ran first.
      kept.resize(ante_events);
      result.events = kept;
      block_ctx.EventManager().Append(std::move(kept));
    }
    return result;
  }
  result.events = tx_events.Events();
  block_ctx.EventManager().Append(tx_events.Take());
  return result;
}

}  // namespace zelk::chain
