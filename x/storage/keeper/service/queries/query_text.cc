/*
 * Converts between the text of query requests and answers and the fixed-size values the store
 * holds. The two request parsers trim their input, check its length before copying and report bad
 * text as invalid argument. The parser of external repair ids does not trim and fails with plain
 * errors, so its caller decides what the client sees. Renderers go the other way, and state names
 * come from tables indexed by the stored byte. Nothing here reads the store or keeps state between
 * calls.
 */
#include "x/storage/keeper/service/queries/query_text.h"

#include <array>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "x/storage/types/records/all_zero.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result is a view into the caller's text and must not outlive it; text of white space alone
// comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// std::to_string takes the byte as an int, so 3 gives "unknown_3" and not a character.
std::string Unknown(uint8_t v) { return "unknown_" + std::to_string(v); }

template <size_t N>
std::string NameOf(const std::array<std::string_view, N>& names, uint8_t v) {
  // An empty entry marks a value without a name, just like an index past the end: intent statuses
  // 3 and 9 both end as "unknown_N".
  if (v < N && !names[v].empty()) return std::string(names[v]);
  return Unknown(v);
}

}  // namespace

core::Result<Hash> queryHash32(std::string_view text, std::string_view kind_prefix) {
  std::string_view s = Trim(text);
  // The kind prefix goes before "0x", so "intent_0x" plus 64 digits parses, while "0xintent_" plus
  // 64 digits is left with 71 characters and fails the length check.
  if (!kind_prefix.empty() && s.starts_with(kind_prefix)) s.remove_prefix(kind_prefix.size());
  if (s.size() >= 2 && s.starts_with("0x")) s.remove_prefix(2);
  if (s.size() != 64) {
    return std::unexpected(
        InvalidArgument("id must be 64 hex characters, got " + core::Quote(text)));
  }
  // 64 digits decode to exactly 32 bytes, which keeps the copy below inside the Hash.
  auto bytes = core::HexDecode(s);
  if (!bytes) return std::unexpected(InvalidArgument("id is not hex: " + bytes.error().Text()));
  Hash h{};
  std::copy(bytes->begin(), bytes->end(), h.begin());
  return h;
}

core::Result<Address> queryAddr20(std::string_view text) {
  auto bytes = encoding::AccountBytesFromBech32(Trim(text));
  if (!bytes) {
    return std::unexpected(
        InvalidArgument("invalid address " + core::Quote(text) + ": " + bytes.error().Text()));
  }
  // A bech32 text can carry another number of bytes, and a longer one would overrun the Address in
  // the copy below.
  if (bytes->size() != 20) {
    return std::unexpected(InvalidArgument("address " + core::Quote(text) + " is not 20 bytes"));
  }
  Address a{};
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

std::string renderAddrEvm(const Address& address) {
  if (AllZero(address)) return {};
  return eth::ChecksumHex(address);
}

std::string renderAddrBech32(const Address& address) {
  if (AllZero(address)) return {};
  return encoding::AccountAddressToBech32(address);
}

std::string hex32(const Hash& h) { return core::HexEncode(h); }

std::string hex32OrEmpty(const Hash& h) { return AllZero(h) ? std::string() : hex32(h); }

std::string intentIDText(const Hash& intent_id) { return "intent_" + hex32(intent_id); }

core::BigInt amountOrZero(const Amount& a) { return a ? *a : core::BigInt(0); }

std::string byteHex(uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The high digit is written only when it is not zero: 10 gives "a", 31 gives "1f", and 0 still
  // gives "0" through the low digit.
  if (b >= 16) out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 15]);
  return out;
}

std::string intentStatusString(uint8_t v) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "", "pending", "committing", "", "uploaded", "finalized", "expired", "terminated", "settled"};
  return NameOf(kNames, v);
}

std::string storageStatusString(uint8_t v) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "", "awaiting_upload", "committed", "active", "expired", "terminating", "deleted"};
  return NameOf(kNames, v);
}

std::string accessReasonString(uint8_t v) {
  // Without this return, 0 would meet the empty table entry and be rendered as "unknown_0".
  if (v == 0) return {};
  static constexpr std::array<std::string_view, 8> kNames = {"",
                                                             "governance_freeze",
                                                             "governance_block",
                                                             "governance_delete",
                                                             "upload_expired",
                                                             "billing_expired",
                                                             "owner_deleted",
                                                             "retention_closed"};
  return NameOf(kNames, v);
}

std::string minerStatusString(uint8_t v) {
  static constexpr std::array<std::string_view, 5> kNames = {"", "active", "draining", "exiting",
                                                             "exited"};
  return NameOf(kNames, v);
}

std::string sessionStatusString(uint8_t v) {
  static constexpr std::array<std::string_view, 5> kNames = {"", "active", "closed", "cancelled",
                                                             "expired"};
  return NameOf(kNames, v);
}

// The task id named by the external text "repair_" + 64 lower-case hex + ":" + segment + ":" +
// shard; any other text fails.
core::Result<Hash> parseRepairExternal(std::string_view text) {
  constexpr std::string_view kPrefix = "repair_";
  if (!text.starts_with(kPrefix)) return core::Fail("not an external repair task id");
  std::string_view rest = text.substr(kPrefix.size());
  const size_t a = rest.find(':');
  if (a == std::string_view::npos) return core::Fail("not an external repair task id");
  // For "repair_", 64 digits and ":12:3", a is 64 and b is 67, so the segment is the two
  // characters from 65 and the shard starts at 68. A third colon is refused.
  const size_t b = rest.find(':', a + 1);
  if (b == std::string_view::npos || rest.find(':', b + 1) != std::string_view::npos) {
    return core::Fail("not an external repair task id");
  }
  std::string_view hex = rest.substr(0, a);
  if (hex.size() != 64) return core::Fail("not an external repair task id");
  ASSIGN_OR_RETURN(core::Bytes intent_bytes, core::HexDecode(hex));
  ASSIGN_OR_RETURN(uint16_t segment, parseTaskCoordinate(rest.substr(a + 1, b - a - 1), 150));
  ASSIGN_OR_RETURN(uint16_t shard, parseTaskCoordinate(rest.substr(b + 1), 5));
  Hash intent_id{};
  std::copy(intent_bytes.begin(), intent_bytes.end(), intent_id.begin());
  // The id is computed from the three parts of the text, not looked up, so a result does not mean
  // that such a task is stored.
  const Hash id = taskID(kRepairTaskTag, segment, static_cast<uint8_t>(shard), intent_id);
  RETURN_IF_ERROR(ParseRepairTaskID(text, id));
  return id;
}

core::BigInt intentServiceReserve(const Intent& intent) {
  const uint16_t bps = intent.Policy.PermanentReserveBPS;
  // A duration of 0 is what marks an intent as permanent.
  if (intent.Policy.DurationSeconds != 0 || bps == 0 || !intent.LockedFee) return core::BigInt(0);
  // Multiplying before dividing keeps the precision: a fee of 1000 at 500 basis points gives
  // 500000 / 10500 = 47. The divisor is formed in 32 bits, so large basis points cannot wrap it.
  return *intent.LockedFee * core::BigInt(bps) / core::BigInt(10000 + static_cast<uint32_t>(bps));
}

}  // namespace zelk::storage::keeper
