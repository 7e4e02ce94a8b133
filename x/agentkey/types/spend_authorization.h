// ZelkSpendAuthorization, the authorization a master grants its agent key per grantable
// message type, and the process-wide AllowanceLedger slot that decides whether a message
// executed under it is accepted (the agent key keeper's delegated spending check fills it).
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::chain {
class Context;
}

namespace zelk::agentkey {

class AllowanceLedger {
 public:
  virtual ~AllowanceLedger() = default;
  // Accepts (and charges) `msg` for the allowance `allowance_id`, or refuses it.
  virtual core::Status SpendForAuthz(chain::Context& ctx, std::string_view allowance_id,
                                     const proto::Message& msg) = 0;
};

// Fills the slot (nullptr empties it). Set once while the application is wired, before any
// authorization is used; read without a lock. The ledger must outlive its use.
void SetAllowanceLedger(AllowanceLedger* ledger);
AllowanceLedger* GetAllowanceLedger();

// The grant module's answer to an accepted message.
struct AcceptResponse {
  bool accept = false;
  bool remove = false;  // delete the grant
  // The authorization never changes, so there is never an updated one.
};

// Refusals, in order:
//   msg_type_url set and not the message's   "unknown authorization type" (authz 4) behind
//                                            the message's type URL
//   slot empty                               1201 behind "allowance ledger is not wired"
//   the ledger's refusal, unchanged
core::Result<AcceptResponse> Accept(chain::Context& ctx, const v1::ZelkSpendAuthorization& auth,
                                    const proto::Message& msg);

// 1201 behind "allowance_id is required"; msg_type_url is not checked.
core::Status ValidateBasic(const v1::ZelkSpendAuthorization& auth);

// The grant module's "unknown authorization type" (codespace "authz", code 4).
inline constexpr core::ErrorKind kErrUnknownAuthorization{"authz", 4};

}  // namespace zelk::agentkey
