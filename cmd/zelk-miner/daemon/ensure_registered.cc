/*
 * Brings the miner's record on the chain up to the declared stake. The record is read through the
 * gateway, its status and stake pick one of three outcomes (full registration, top-up or nothing),
 * and both kinds of transaction go through the same registration message with a different amount.
 */
#include "cmd/zelk-miner/daemon/ensure_registered.h"

#include <string>

#include "cmd/zelk-miner/text/amount_text.h"
#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {

core::BigInt StakeTopUpDelta(const core::BigInt* target, const core::BigInt* current) {
  // Stopping at target <= current keeps the amount from going negative: target 100 and current 40
  // give 60, while current 150 gives 0.
  if (target == nullptr || current == nullptr || *target <= *current) return 0;
  return *target - *current;
}

core::Result<TxMessage> RegisterMinerMessage(const Miner& m, const core::BigInt& stake) {
  storage::MsgRegisterMiner msg;
  msg.Signer = m.address;
  msg.Endpoint = m.endpoint;
  msg.CapacityBytes = m.capacity.load();
  msg.Stake = stake;
  msg.PublicKey = m.pub_key_hex;
  ASSIGN_OR_RETURN(core::Bytes value, msg.Marshal());
  return TxMessage{std::string(kMsgRegisterMinerTypeURL), std::move(value)};
}

namespace {

// The transaction's hash; the client has logged already when its inclusion was not seen.
core::Result<std::string> Submit(Miner& m, const Context& ctx, const core::BigInt& stake) {
  ASSIGN_OR_RETURN(TxMessage msg, RegisterMinerMessage(m, stake));
  ASSIGN_OR_RETURN(SubmittedTx tx, m.Tx().Submit(ctx, {std::move(msg)}));
  return tx.hash;
}

// The gateway's miner record as registration reads it.
struct MinerRecord {
  std::string status, stake_wei, stake;
};

core::Result<MinerRecord> DecodeMinerRecord(std::string_view body) {
  ASSIGN_OR_RETURN(core::GoRecord r, core::GoRecord::Parse(body, "main.minerRecord"));
  MinerRecord rec;
  RETURN_IF_ERROR(r.String("status", rec.status));
  RETURN_IF_ERROR(r.String("stake_wei", rec.stake_wei));
  RETURN_IF_ERROR(r.String("stake", rec.stake));
  return rec;
}

core::Status Register(Miner& m, const Context& ctx) {
  ASSIGN_OR_RETURN(std::string hash, Submit(m, ctx, m.stake_units));
  m.Log()("miner registered (tx " + hash + ")");
  return {};
}

}  // namespace

core::Status EnsureRegistered(Miner& m, const Context& ctx) {
  auto reply = m.Get(ctx, "/miners/" + m.address_hex);
  if (!reply) return core::Fail(core::Error::Wrap("read miner record", reply.error()));
  // A missing record is the normal first start, so it is told apart from the other statuses, which
  // are errors and send no transaction.
  if (reply->status == 404) return Register(m, ctx);
  if (reply->status != 200) {
    return core::Fail("read miner record: HTTP " + std::to_string(reply->status));
  }
  auto rec = DecodeMinerRecord(reply->body);
  if (!rec) return core::Fail(core::Error::Wrap("decode miner record", rec.error()));
  const std::string& status = rec->status;
  // The stake field is read only when stake_wei is empty or just whitespace.
  const std::string& stake_text =
      core::TrimSpace(rec->stake_wei).empty() ? rec->stake : rec->stake_wei;
  const auto current = ParseWeiString(stake_text);
  // An unreadable stake leaves no amount to compute, so nothing is sent, and success is returned
  // so that the caller can go on. This comes before the status checks, so it holds for an exited
  // record too.
  if (!current) {
    m.Log()("WARNING: miner record stake " + core::Quote(stake_text) +
            " is not a decimal wei string; skipping stake top-up but continuing to prove");
    return {};
  }
  const core::BigInt& target = m.stake_units;
  if (status == "active" && *current >= target) return {};
  // This must come before the top-up: an exited record showing 40 of a target of 100 registers
  // with the full 100, not with the missing 60.
  if (status == "exited") return Register(m, ctx);
  const core::BigInt add = StakeTopUpDelta(&target, &*current);
  if (add > 0) {
    ASSIGN_OR_RETURN(std::string hash, Submit(m, ctx, add));
    m.Log()("miner_stake_topped_up (tx " + hash + "): added=" + FormatOST(add) +
            " previous=" + FormatOST(*current) + " target=" + FormatOST(target) +
            " status=" + status);
  } else {
    // Reached only with a status other than active or exited and a stake that already meets the
    // target.
    m.Log()("miner record status=" + status + " stake=" + FormatOST(*current) +
            " is at/above target " + FormatOST(target) + "; no stake top-up needed");
  }
  return {};
}

}  // namespace zelk::miner
