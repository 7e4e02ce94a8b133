/*
 * Finds who signed a message and checks that it is the agent key's master. A static table names
 * the signer field of each bound type; MessageSigner reads that field by name and
 * RequireMasterSigner compares it through SameAccount. A type without a binding is refused, since
 * its signer cannot be established.
 */
#include "x/agentkey/types/signer.h"

#include <array>

#include "platform/encoding/account_address.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/message_fields.h"

namespace zelk::agentkey {
namespace {

// Both texts must match the schema exactly. A wrong field name would read as empty, and
// RequireMasterSigner would then refuse every message of that type.
struct Binding {
  std::string_view type_url;
  std::string_view field;
};

// Wider than the table of grantable types: MsgSettleDeal and the staking messages have a signer
// here but no permission row, so AuthorizeMessage still refuses them.
constexpr std::array<Binding, 26> kBindings = {{
    {"/zelk.storage.MsgCreateIntent", "signer"},
    {"/zelk.storage.MsgBatchCommit", "signer"},
    {"/zelk.storage.MsgReassignShards", "signer"},
    {"/zelk.storage.MsgFinalizeDeal", "signer"},
    {"/zelk.storage.MsgPutKeyEnvelope", "signer"},
    {"/zelk.storage.MsgCloseUploadSession", "signer"},
    {"/zelk.storage.MsgRenewDeal", "signer"},
    {"/zelk.storage.MsgTerminateDeal", "signer"},
    {"/zelk.storage.MsgCreateCollection", "signer"},
    {"/zelk.storage.MsgAppendRecord", "signer"},
    {"/zelk.storage.MsgRemoveRecord", "signer"},
    {"/zelk.storage.MsgTransferIntent", "signer"},
    {"/zelk.storage.MsgRevokeShare", "signer"},
    {"/zelk.storage.MsgSettleDeal", "signer"},
    {"/zelk.storage.MsgTopUpPermanentFund", "signer"},
    {"/zelk.storage.MsgCreateUploadSession", "signer"},
    {"/zelk.storage.MsgRegisterMiner", "signer"},
    {"/zelk.storage.MsgAdjustCapacity", "signer"},
    {"/zelk.storage.MsgDeregisterMiner", "signer"},
    {"/zelk.storage.MsgClaimRepair", "signer"},
    {"/zelk.storage.MsgCompleteRepair", "signer"},
    {"/zelk.storage.MsgTransferIntentWithSig", "signer"},
    {"/cosmos.bank.v1beta1.MsgSend", "from_address"},
    {"/cosmos.staking.v1beta1.MsgDelegate", "delegator_address"},
    {"/cosmos.staking.v1beta1.MsgUndelegate", "delegator_address"},
    {"/zelk.agentkey.v1.MsgTransferToken", "from"},
}};

}  // namespace

std::optional<std::string_view> SignerFieldOf(std::string_view type_url) {
  for (const Binding& b : kBindings) {
    if (b.type_url == type_url) return b.field;
  }
  return std::nullopt;
}

std::optional<std::string> MessageSigner(const proto::Message& msg) {
  auto field = SignerFieldOf(TypeUrlOf(msg));
  if (!field) return std::nullopt;
  // A bound type whose field is empty gives an empty text, not nullopt, so the caller can tell a
  // missing signer from a missing binding.
  return std::string(TextField(msg, *field));
}

core::Status RequireMasterSigner(const proto::Message& msg, std::string_view master) {
  std::string type_url = TypeUrlOf(msg);
  auto signer = MessageSigner(msg);
  if (!signer) {
    return std::unexpected(WrapAgentKeyError(
        kErrPermissionDenied, "message type has no agent signer binding: " + type_url));
  }
  // An empty signer is refused here too, because SameAccount never matches an empty text.
  if (!SameAccount(*signer, master)) {
    return std::unexpected(WrapAgentKeyError(
        kErrPermissionDenied, type_url + " signer " + *signer + " is not the agent key owner"));
  }
  return {};
}

bool SameAccount(std::string_view a, std::string_view b) {
  // Must come before the equality test: otherwise a message without a signer would match an empty
  // master.
  if (a.empty() || b.empty()) return false;
  // Equal texts match without being decoded, so this also holds for texts that are not bech32.
  if (a == b) return true;
  auto x = encoding::AccountBytesFromBech32(a);
  if (!x) return false;
  auto y = encoding::AccountBytesFromBech32(b);
  return y && *x == *y;
}

}  // namespace zelk::agentkey
