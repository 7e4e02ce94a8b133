// The texts the moderation module stores and compares byte for byte: actions, record, report
// and stake statuses, operator permissions, the envelope algorithm, and the names of the
// storage intent's access reasons.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk::ostrel {

inline constexpr std::string_view kModuleName = "ostrel";
// The module account that holds report stake.
inline constexpr std::string_view kModuleAccount = "ostrel";

inline constexpr std::string_view kActionFreeze = "freeze";
inline constexpr std::string_view kActionBlock = "block";
inline constexpr std::string_view kActionDelete = "delete";
inline constexpr std::string_view kActionRestore = "restore";

inline constexpr std::string_view kRecordActive = "active";
inline constexpr std::string_view kRecordBlocked = "blocked";
inline constexpr std::string_view kRecordDeleted = "deleted";
inline constexpr std::string_view kRecordRestored = "restored";
inline constexpr std::string_view kRecordExpired = "expired";
inline constexpr std::string_view kRecordWithdrawn = "withdrawn";

inline constexpr std::string_view kReportPending = "pending";
inline constexpr std::string_view kReportWithdrawn = "withdrawn";
inline constexpr std::string_view kReportUpheld = "upheld";
inline constexpr std::string_view kReportRejected = "rejected";

inline constexpr std::string_view kStakeLocked = "locked";
inline constexpr std::string_view kStakeRefunded = "refunded";
inline constexpr std::string_view kStakeForfeited = "forfeited";

inline constexpr std::string_view kPermissionFreeze = "freeze";
inline constexpr std::string_view kPermissionAll = "all";

inline constexpr std::string_view kEnvelopeAlgorithm = "AES-256-GCM/ecdh-wrap-v1";

// The storage intent's access reason byte.
inline constexpr uint8_t kReasonNone = 0;
inline constexpr uint8_t kReasonFreeze = 1;
inline constexpr uint8_t kReasonBlock = 2;
inline constexpr uint8_t kReasonDelete = 3;
inline constexpr uint8_t kReasonUploadExpired = 4;
inline constexpr uint8_t kReasonBillingExpired = 5;
inline constexpr uint8_t kReasonOwnerDeleted = 6;

// The name of an access reason: "" for 0 and for 7 and above, else "governance_freeze" ...
// "owner_deleted".
std::string_view AccessReasonName(uint8_t reason);
// True for the moderation holds 1 to 3.
inline bool IsModerationHold(uint8_t reason) { return reason >= 1 && reason <= 3; }

// Event types: "ostrel.moderation." and the action or outcome.
inline constexpr std::string_view kEventFreeze = "ostrel.moderation.freeze";
inline constexpr std::string_view kEventBlock = "ostrel.moderation.block";
inline constexpr std::string_view kEventDelete = "ostrel.moderation.delete";
inline constexpr std::string_view kEventRestore = "ostrel.moderation.restore";
inline constexpr std::string_view kEventExpire = "ostrel.moderation.expire";
inline constexpr std::string_view kEventWithdraw = "ostrel.moderation.withdraw";
inline constexpr std::string_view kEventReport = "ostrel.moderation.report";
inline constexpr std::string_view kEventReportWithdrawn = "ostrel.moderation.report_withdrawn";
inline constexpr std::string_view kEventReportsResolved = "ostrel.moderation.reports_resolved";
inline constexpr std::string_view kEventStakeDeposited = "ostrel.moderation.stake_deposited";
inline constexpr std::string_view kEventStakeWithdrawn = "ostrel.moderation.stake_withdrawn";
inline constexpr std::string_view kEventPayloadCleared = "ostrel.moderation.payload_cleared";

}  // namespace zelk::ostrel
