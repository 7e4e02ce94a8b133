/*
 * Recognises a transaction made up only of maintenance duties and runs it through the storage
 * keeper's free-duty counters. A message's type URL picks its precheck function, and the task id
 * decoded from the message is what that function judges. Admission and charging share this
 * per-message pass, then touch different counters: pending reservations on the check state,
 * counted attempts on the block's state. Charging does not release the reservation, so a
 * successful AdmitFreeDuty has to be followed later by SettleFreeDuty.
 */
#include "app/free_duties.h"

#include <string>

#include "platform/chain/framework_errors.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "platform/proto/registry.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/assurance/duty_quotas/free_duty.h"
#include "x/storage/keeper/assurance/duty_quotas/maintenance_precheck.h"

namespace zelk::app {

namespace {

namespace keeper = storage::keeper;

using Precheck = bool (*)(const keeper::Keeper&, chain::Context&, const core::Bytes&,
                          std::string_view);

// The precheck of a maintenance duty's type URL; none for any other message.
Precheck PrecheckOf(std::string_view type_url) {
  // Static, so the three URLs are built once, on the first call, and not again for each message
  // compared.
  static const std::string claim = proto::TypeUrl(storage::MsgClaimRepair::kFullName);
  static const std::string complete = proto::TypeUrl(storage::MsgCompleteRepair::kFullName);
  static const std::string deleted = proto::TypeUrl(storage::MsgCompleteDelete::kFullName);
  if (type_url == claim) return &keeper::RepairClaimExemptPrecheck;
  if (type_url == complete) return &keeper::RepairCompleteExemptPrecheck;
  if (type_url == deleted) return &keeper::DeleteCompleteExemptPrecheck;
  return nullptr;
}

// The task id of a duty message (field 2 of all three).
core::Result<core::Bytes> TaskIdOf(const zelk::wkt::Any& any) {
  const std::string_view url = any.TypeUrl;
  if (url == proto::TypeUrl(storage::MsgCompleteDelete::kFullName)) {
    storage::MsgCompleteDelete m;
    RETURN_IF_ERROR(proto::UnmarshalFresh(m, any.Value));
    return m.TaskId;
  }
  if (url == proto::TypeUrl(storage::MsgClaimRepair::kFullName)) {
    storage::MsgClaimRepair m;
    RETURN_IF_ERROR(proto::UnmarshalFresh(m, any.Value));
    return m.TaskId;
  }
  // Whatever matched neither URL above is decoded as a repair completion, so the result means
  // something only for a URL that PrecheckOf knows.
  storage::MsgCompleteRepair m;
  RETURN_IF_ERROR(proto::UnmarshalFresh(m, any.Value));
  return m.TaskId;
}

core::Error NotFree(std::string_view why) { return chain::kErrInsufficientFee.Wrap(why); }

core::Status Prechecks(const keeper::Keeper& k, chain::Context& ctx, std::string_view signer,
                       std::span<const zelk::wkt::Any> messages) {
  for (size_t i = 0; i < messages.size(); ++i) {
    const Precheck check = PrecheckOf(messages[i].TypeUrl);
    auto task = TaskIdOf(messages[i]);
    // The null check comes first because TaskIdOf may well decode a foreign message. A foreign
    // type, a message that does not decode and a failed precheck all give the same refusal, which
    // names the zero-based index.
    if (check == nullptr || !task || !check(k, ctx, *task, signer)) {
      return core::Fail(NotFree("message " + std::to_string(i) + " (" + messages[i].TypeUrl +
                                ") is not a fee-exempt duty now"));
    }
  }
  return {};
}

}  // namespace

bool IsFreeDutyTx(const chain::Coins& fee, std::span<const zelk::wkt::Any> messages) {
  // An empty message list is turned away here, since the loop below would let it through.
  if (!fee.Empty() || messages.empty()) return false;
  for (const zelk::wkt::Any& any : messages) {
    if (PrecheckOf(any.TypeUrl) == nullptr) return false;
  }
  return true;
}

core::Status AdmitFreeDuty(const keeper::Keeper& k, chain::Context& check,
                           std::string_view signer, std::span<const zelk::wkt::Any> messages) {
  RETURN_IF_ERROR(Prechecks(k, check, signer, messages));
  // The waiting ones will each count one attempt when they run.
  const keeper::FreeDutyBudget budget = keeper::FreeMaintenanceAttemptBudget(k, check, signer);
  ASSIGN_OR_RETURN(uint32_t pending, keeper::PendingFreeDutyTx(k, check, signer));
  // Attempts already waiting count as spent: with a limit of 10, 8 used and 2 pending are refused,
  // while 8 used and 1 pending go on. The sum is made in 64 bits so that it cannot wrap below the
  // limit. A limit of 0 skips this check.
  if (budget.limit > 0 && uint64_t{budget.used} + pending >= budget.limit) {
    ASSIGN_OR_RETURN(std::string epoch, keeper::freeQuotaEpochID(k, check));
    return core::Fail(NotFree(keeper::ErrFreeMaintenanceQuotaExhausted().Text() + ": signer " +
                              std::string(signer) + " used " + std::to_string(budget.used) +
                              " of " + std::to_string(budget.limit) +
                              " free attempts in epoch " + epoch + ", " +
                              std::to_string(pending) + " more waiting"));
  }
  // The reservation comes last, so a refusal further up leaves none behind to be released.
  auto reserved = keeper::ReservePendingFreeDutyTx(k, check, signer);
  if (!reserved) return core::Fail(NotFree(reserved.error().Text()));
  return {};
}

core::Status ChargeFreeDuty(const keeper::Keeper& k, chain::Context& block,
                            std::string_view signer, std::span<const zelk::wkt::Any> messages) {
  RETURN_IF_ERROR(Prechecks(k, block, signer, messages));
  auto counted = keeper::ConsumeFreeMaintenanceAttempt(k, block, signer);
  // Only the text of the keeper's error is kept; the caller sees the insufficient-fee code.
  if (!counted) return core::Fail(NotFree(counted.error().Text()));
  return {};
}

core::Status SettleFreeDuty(const keeper::Keeper& k, chain::Context& check,
                            std::string_view signer) {
  return keeper::ReleasePendingFreeDutyTx(k, check, signer);
}

}  // namespace zelk::app
