// Running a transaction message on another account's behalf: the path that an authorization
// grant's execution (the grantee runs a granter's message) and a multisig wallet's execution
// (the wallet runs its approved messages) share.
//
// MsgServiceRouter::RunAsSigner(ctx, signer, msg, gates) takes these steps, in order, and stops
// at the first that fails, naming it in the failure:
//   kSigners      the message's signers: its type's signer option (the fields named in its own
//                 descriptor), each field's text read as a bech32 account address of the chain;
//                 a type without the option, or a text that is no address, fails here
//   kWrongSigner  unless the message names exactly one signer and it is `signer` (the cause
//                 then says which signers it names)
//   kGate         each gate in order; a gate's error is the cause, unchanged
//   kNoHandler    no handler registered for the message's type
//   kHandler      the handler's error, unchanged
// The handler runs on a branch of `ctx`, written into `ctx` only when it succeeds, with an event
// manager of its own: its events are handed back in the result and appended, in their order,
// to `ctx`'s events, so the transaction that carries the outer message keeps them.
//
// The caller words the failure for its own users (the step tells it what went wrong); nothing
// here is logged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/chain/event.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::chain {

class Context;

// A check that an inner message must pass before it runs; an error refuses it.
using MsgGate = std::function<core::Status(Context&, const proto::Message&)>;

enum class SignerRunStep { kSigners, kWrongSigner, kGate, kNoHandler, kHandler };

struct SignerRunFailure {
  SignerRunStep step;
  core::Error cause;
};

struct SignerRunResult {
  std::unique_ptr<proto::Message> response;
  std::vector<Event> events;
};

// The signer addresses of a message (the kSigners step on its own), in the option's order.
// Errors: "%s has no signer option" (the full name); "%s has no text field %s"; the bech32
// check's error behind "signer %q".
core::Result<std::vector<core::Bytes>> MessageSigners(const proto::Message& msg);

}  // namespace zelk::chain
