// The fake gateway's transaction builders, answered from the chain node's state:
//   POST /tx/build  {signer (bech32), public_key (66 hex), messages [{type_url, value}], gas,
//                   fee ("<n>wei" or ""), memo} -> {tx_bytes, sign_doc, signer, sign_mode, gas,
//                   fee, sequence}: the unsigned transaction of the signer's account (its number
//                   and sequence from the node), the chain's default gas (else 200,000) when 0 is
//                   asked, the fee gas × the fee market's base fee when none is asked.
//   POST /tx/exec   {agent_address, messages, gas, fee, memo} -> {tx_bytes, sign_doc, grantee}:
//                   one authorisation exec of the messages, signed by the agent key of the node's
//                   agent keys; its fee granter is the one the chain names (ChainReads::
//                   fee_granter: in node mode an allowance granted to the agent), else none and
//                   the agent's account pays.
// The next entry of tx_build_script or tx_exec_script, when there is one, answers instead (and
// is spent), so a test can hand the client a tampered transaction.
// And what an accepted broadcast does to balances: each bank MsgSend moves its "wei" amount, and
// a recipient without an account gets one.
#pragma once

#include <optional>
#include <string>

#include "platform/core/bytes.h"
#include "testing/fakenet/broadcast_check.h"
#include "testing/fakenet/chain_backend.h"
#include "testing/fakenet/chain_state.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/gateway_state.h"

namespace zelk::fakenet {

FakeReply AnswerTxBuild(GatewayState& state, const ChainReads& chain, const FakeRequest& request);
FakeReply AnswerTxExec(GatewayState& state, const ChainReads& chain, const FakeRequest& request);
// The builders' reads of the scripted node's state (which must outlive them).
ChainReads ReadsOf(const ChainState& chain);

// GET /accounts/<address> of an account the gateway has no record of: the node's account of
// that bech32 or "0x" address as {"address", "account_number", "nonce", "balance" (its wei),
// "denom"} texts, or nothing.
std::optional<nlohmann::json> ChainAccountRecord(const ChainState& chain, const std::string& address);

// Applies the bank transfers of an accepted transaction to the node's balances. Refuses the
// whole transaction (code 5, "insufficient funds") when a sender's "wei" balance is short, and
// one that does not decode (code 2).
std::optional<BroadcastRefusal> ApplyTransfers(ChainState& chain, core::ByteView tx_bytes,
                                               const std::string& signer);

}  // namespace zelk::fakenet
