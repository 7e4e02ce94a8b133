// A chain behind the fake services: when FakeNet has one, the chain node's RPC and the
// gateway routes that read or change chain state answer from it instead of the scripted state
// (faults still apply first). The node mode's ChainNode is one (node/node_backend.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/google/protobuf/any.zpb.h"
#include "testing/fakenet/exchange.h"
#include "testing/fakenet/routes.h"

namespace zelk::fakenet {

// What the gateway's transaction builders read of the chain: an account by its bech32 or "0x"
// address, the public key text of an agent key by the agent's bech32 address, and who pays an
// agent key's fee.
struct ChainReads {
  std::function<std::optional<cosmos::auth::v1beta1::BaseAccount>(const std::string& address)>
      account;
  std::function<std::optional<std::string>(const std::string& agent)> agent_public_key;
  // The fee granter (bech32) of a transaction the agent key `agent` signs with the MsgExec
  // inner messages `inner` and `fee` wei; none (or no function): the agent pays its own fee.
  std::function<std::optional<std::string>(
      const std::string& agent, const std::vector<zelk::wkt::Any>& inner, const core::BigInt& fee)>
      fee_granter;
  // The gas limit of a build that asks none; 0: the builders' own default.
  uint64_t default_gas = 0;
};

class ChainBackend {
 public:
  virtual ~ChainBackend() = default;
  // The reply to a matched request of `service`, or nothing to leave it to the scripted state.
  // Called without FakeNet's lock held.
  virtual std::optional<FakeReply> Answer(Service service, const RouteMatch& match,
                                          const FakeRequest& request) = 0;
  // The chain the gateway's builders (POST /tx/build, /tx/exec) read; they keep the gateway's
  // own scripts and fee market.
  virtual ChainReads Reads() = 0;
};

}  // namespace zelk::fakenet
