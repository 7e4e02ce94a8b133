// The miner's look-up of an agent key: the AgentKey query it sends as an ABCI query and the
// reading of the answer, with the check that the key may write an intent.
//
// request  := QueryAgentKeyRequest{address: bech32 account of the signer's 20 bytes}
// path     := "/zelk.agentkey.v1.Query/AgentKey"
// answer   := QueryAgentKeyResponse; only key.master, key.status, key.expires_at_unix and
//             key.permissions are read.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/encoding/account_address.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::agentkey {

inline constexpr std::string_view kAgentKeyQueryPath = "/zelk.agentkey.v1.Query/AgentKey";

// The encoded request for the account of `signer`.
core::Result<core::Bytes> AgentKeyQueryData(const encoding::AccountAddress& signer);

// The key of an answer's value. An answer that does not read fails with the reader's error.
core::Result<v1::AgentKey> ParseAgentKeyAnswer(core::ByteView value);

// The miner's checks of a looked-up key for an upload to `intent_id` owned by `intent_owner`
// (bech32), at Unix time `now`, in this order, each with its Reason (errors.h):
//   kNotIntentOwner "signer %s is not the owner of intent %s or its Agent Key"
//                   master differs, any case
//   kKeyNotActive   "agent key status is %q"      status not exactly "active"
//   kKeyExpired     "agent key has expired"       0 < expires_at_unix <= now
//   kNoWriteData    "agent key lacks write_data for intent %s"
// `signer_text` fills the first text. The write_data scope and the intent id are compared in
// their one normalised form ("intent_" and lower-case hex), however either is written.
core::Status CheckAgentKeyForUpload(const v1::AgentKey& key, std::string_view signer_text,
                                    std::string_view intent_owner, std::string_view intent_id,
                                    int64_t now);

}  // namespace zelk::agentkey
