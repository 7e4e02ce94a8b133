/*
 * Runs a message for an account after proving that the message's own signer fields name exactly
 * that account. The signers are worked out first, then come the gates, the handler lookup and the
 * handler, and each failure carries its step. The handler's writes stay on a branch until the very
 * end.
 */
#include "platform/chain/signer_run.h"

#include <algorithm>

#include "platform/chain/context.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/signer_fields.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"

namespace zelk::chain {

core::Result<std::vector<core::Bytes>> MessageSigners(const proto::Message& msg) {
  ASSIGN_OR_RETURN(std::vector<std::string> fields, SignerFields(msg));
  // The handler lookup comes later in RunAsSigner, so a type that Register would have refused can
  // still get this far.
  if (fields.empty()) return core::Fail(std::string(msg.FullName()) + " has no signer option");
  ASSIGN_OR_RETURN(std::vector<std::string> texts, SignerTexts(msg, fields));
  std::vector<core::Bytes> signers;
  for (const std::string& text : texts) {
    auto address = encoding::AccountAddressFromBech32(text);
    if (!address) {
      return core::Fail(core::Error::Wrap("signer " + core::Quote(text), address.error()));
    }
    signers.emplace_back(address->begin(), address->end());
  }
  return signers;
}

std::expected<SignerRunResult, SignerRunFailure> MsgServiceRouter::RunAsSigner(
    Context& ctx, core::ByteView signer, const proto::Message& msg,
    std::span<const MsgGate> gates) const {
  auto fail = [](SignerRunStep step, core::Error cause) {
    return std::unexpected(SignerRunFailure{step, std::move(cause)});
  };
  auto signers = MessageSigners(msg);
  if (!signers) return fail(SignerRunStep::kSigners, std::move(signers).error());
  // The size test comes first because it guards the access to element 0. The four-iterator equal
  // also compares lengths, so a signer that is only a prefix of the address does not match.
  if (signers->size() != 1 || !std::equal((*signers)[0].begin(), (*signers)[0].end(),
                                          signer.begin(), signer.end())) {
    return fail(SignerRunStep::kWrongSigner,
                core::Error::New("the message names " + std::to_string(signers->size()) +
                                 " signer(s), not exactly the one it runs for"));
  }
  for (const MsgGate& gate : gates) {
    // Gates get ctx itself, before the branch exists, so a later failure in this method does not
    // undo what a gate has written.
    if (auto s = gate(ctx, msg); !s) return fail(SignerRunStep::kGate, std::move(s).error());
  }
  const MsgHandler* handler = Handler(msg);
  if (handler == nullptr) {
    return fail(SignerRunStep::kNoHandler,
                core::Error::New("no handler for " + proto::TypeUrl(msg)));
  }
  auto branch = ctx.Branch();
  auto response = (*handler)(branch->Ctx(), msg);
  // Returning here drops the branch without Write, so nothing the handler stored reaches ctx.
  if (!response) return fail(SignerRunStep::kHandler, std::move(response).error());
  SignerRunResult result;
  result.response = std::move(*response);
  result.events = branch->Ctx().EventManager().Events();
  branch->Write();
  return result;
}

}  // namespace zelk::chain
