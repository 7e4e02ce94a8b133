// Which field of a message names its signer, and the check that the signer is an agent key's
// master.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::agentkey {

// The signer field of a message type: "signer" for the 22 bound storage messages,
// "from_address" for the bank MsgSend, "delegator_address" for the staking MsgDelegate and
// MsgUndelegate, "from" for MsgTransferToken. Nothing for every other type.
std::optional<std::string_view> SignerFieldOf(std::string_view type_url);

// The signer text of a message, or nothing when its type has no signer binding.
std::optional<std::string> MessageSigner(const proto::Message& msg);

// Errors 1205 "agent key lacks permission" behind:
//   "message type has no agent signer binding: <type URL>"
//   "<type URL> signer <signer> is not the agent key owner"
core::Status RequireMasterSigner(const proto::Message& msg, std::string_view master);

// Identical non-empty texts, or two bech32 account texts (prefix "cosmos") of equal bytes.
// Two 0x texts that differ only in letter case are not the same account here.
bool SameAccount(std::string_view a, std::string_view b);

}  // namespace zelk::agentkey
