// The transaction runner: every message of a transaction runs, in order, on one branch of the
// block context, under the transaction's own gas meter. The branch (writes and events) reaches
// the block only when every message succeeded; when any fails, nothing of the transaction
// remains, cross-module calls made by its handlers included. An operation that aborts (an
// amount beyond 256 bits, a broken invariant, out of gas) is an error value like any other, so
// it fails its transaction and the next one runs.
//
// Before a message runs, its signer fields (the signer option of its type) must each hold a
// bech32 account address of the chain: otherwise "invalid signer address %q: %s: invalid
// address" (sdk 7). A failure is reported as "failed to execute message; message index: %d:
// <cause>" with the cause's identity; the result's code and codespace are those of the first
// registered error on the chain (searched in order from the outermost), or code 1 in codespace
// "undefined" for an error nobody registered.
//
// Determinism: messages run in their order; events are kept in emission order; nothing is
// taken from an unordered container.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain/errors_registry.h"
#include "platform/chain/event.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/msg_service_router.h"
#include "platform/chain/store/gas_meter.h"
#include "platform/core/error.h"
#include "proto/google/protobuf/any.zpb.h"

namespace zelk::chain {

class Context;

struct Tx {
  std::vector<zelk::wkt::Any> messages;
  // 0: an infinite meter (it still counts).
  Gas gas_limit = 0;
};

// What the chain does for a transaction before its messages (a node's signer, sequence and fee
// handling). It runs first, on a branch of its own under the transaction's meter: when it fails
// the transaction fails with its error and nothing of it remains; when it succeeds its writes
// and events stay even if a message then fails.
using TxAnte = std::function<core::Status(Context&)>;

inline constexpr std::string_view kUndefinedCodespace = "undefined";
inline constexpr uint32_t kInternalCode = 1;

struct TxResult {
  uint32_t code = 0;  // 0: success
  std::string codespace;
  std::string log;  // the failure's text
  std::vector<Event> events;  // the transaction's events; when it failed, only its ante's
  std::vector<zelk::wkt::Any> responses;  // one per message, packed
  Gas gas_used = 0;
  Gas gas_wanted = 0;
  std::optional<core::Error> error;

  bool Ok() const { return code == 0; }
};

class TxRunner {
 public:
  // All three must outlive the runner.
  TxRunner(const MsgServiceRouter& router, const InterfaceRegistry& interfaces,
           const ErrorRegistry& errors)
      : router_(router), interfaces_(interfaces), errors_(errors) {}

  // Runs `tx` on `block_ctx`, after `ante` when there is one; on success its writes and events
  // are in the block context.
  TxResult Run(const Context& block_ctx, const Tx& tx, const TxAnte& ante = {}) const;

 private:
  core::Status RunMessages(Context& ctx, const Tx& tx, TxResult& result) const;
  const MsgServiceRouter& router_;
  const InterfaceRegistry& interfaces_;
  const ErrorRegistry& errors_;
};

}  // namespace zelk::chain
