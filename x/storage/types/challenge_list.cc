/*
 * Turns a JSON response body into ChallengeView records and, separately, an id given as text into
 * 32 raw bytes. The body is parsed once, each element of its "challenges" array is reduced to the
 * fields the schema names, and only that reduced object reaches ChallengeView::FromJson. Unknown
 * keys are logged and dropped at both levels, while a wrong shape or an element that does not
 * decode fails the whole list. The id reader shares no state with the list path.
 */
#include "x/storage/types/challenge_list.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/proto/json.h"

namespace zelk::storage {
namespace {

// The schema names of ChallengeView's fields, in declaration order.
constexpr std::array<std::string_view, 24> kChallengeFields = {
    "challenge_id", "intent_id",      "miner_address",  "miner_address_evm", "shard_hash",
    "nonce",        "challenge_seed", "deadline_unix",  "epoch_id",          "reward",
    "expired",      "proof_type",     "challenge_hash", "miner_public_key",  "segment_root",
    "segment_id",   "shard_index",    "shard_size",     "sector_commitment", "miner_seal",
    "leaf_size",    "leaf_index",     "leaf_indices",   "sample_count"};

// The lowerCamel JSON name: each "_x" becomes "X".
std::string LowerCamel(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a lowercase letter changes case, and the first letter stays as it is:
    // "miner_address_evm" becomes "minerAddressEvm".
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// Either spelling counts, compared exactly: "leaf_size" and "leafSize" are known, "LeafSize" is
// not.
bool KnownKey(std::string_view key) {
  return std::any_of(kChallengeFields.begin(), kChallengeFields.end(),
                     [&](std::string_view f) { return key == f || key == LowerCamel(f); });
}

std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One challenge object reduced to its known fields, one key per field.
core::Result<ChallengeView> ReadOne(const proto::Json& obj, const LogFn& log) {
  if (!obj.is_object()) return std::unexpected(proto::JsonNotObject("zelk.storage.ChallengeView"));
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!KnownKey(it.key())) log("challenge list: ignoring unknown key " + core::Quote(it.key()));
  }
  proto::Json known = proto::Json::object();
  for (std::string_view f : kChallengeFields) {
    const std::string camel = LowerCamel(f);
    // The camel spelling wins when an object carries both, so FromJson never sees one field twice.
    // The snake value is then left out without a log line, because KnownKey accepts both.
    if (auto it = obj.find(camel); it != obj.end()) {
      known[camel] = *it;
    } else if (auto snake = obj.find(std::string(f)); snake != obj.end()) {
      known[std::string(f)] = *snake;
    }
  }
  ChallengeView view;
  RETURN_IF_ERROR(view.FromJson(known));
  return view;
}

}  // namespace

core::Result<std::vector<ChallengeView>> ReadChallengeList(std::string_view body,
                                                           const LogFn& log) {
  // With exceptions off, a syntax error yields a discarded value instead of a throw, so it has to
  // be tested before any other access.
  proto::Json doc = proto::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return core::Fail("challenge list: invalid JSON");
  if (!doc.is_object()) {
    return std::unexpected(proto::JsonNotObject("zelk.storage.QueryChallengesResponse"));
  }
  std::vector<ChallengeView> out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() != "challenges") {
      log("challenge list: ignoring unknown key " + core::Quote(it.key()));
      continue;
    }
    const proto::Json& list = it.value();
    // A null list reads as an empty one, and so does a body without the key.
    if (list.is_null()) continue;
    if (!list.is_array()) return core::Fail("challenge list: \"challenges\" is not an array");
    for (const proto::Json& elem : list) {
      // The first element that fails ends the call, and the views read before it are dropped.
      ASSIGN_OR_RETURN(ChallengeView view, ReadOne(elem, log));
      out.push_back(std::move(view));
    }
  }
  return out;
}

core::Result<eth::Hash32> ReadChallengeId(std::string_view text, std::string_view kind_prefix) {
  std::string_view s = TrimBlanks(text);
  // The kind prefix goes before "0x", so prefix, "0x" and digits may follow each other in that
  // order only. Each is removed at most once.
  if (!kind_prefix.empty() && s.starts_with(kind_prefix)) s.remove_prefix(kind_prefix.size());
  if (s.starts_with("0x")) s.remove_prefix(2);
  // 64 digits decode to 32 bytes, which bounds the copy into id below. The message quotes the text
  // as given, before trimming.
  if (s.size() != 64) {
    return core::Fail("id must be 64 hex characters, got " + core::Quote(text));
  }
  auto bytes = core::HexDecode(s);
  if (!bytes.has_value()) {
    return core::Fail("id is not hex: " + bytes.error().Text());
  }
  eth::Hash32 id{};
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

}  // namespace zelk::storage
