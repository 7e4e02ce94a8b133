/*
 * Turns the gateway's JSON answer into ChallengeView records and parses the 32-byte ids they carry
 * as text. Both list readers parse with core::ReadJson and refuse a document that is not an
 * object. The lenient one then walks the document itself and strips unknown keys before the codec
 * sees a challenge, while the strict one hands the codec the whole document and lets it refuse
 * them.
 */
#include "cmd/zelk-miner/gateway/challenge_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/proto/json.h"

namespace zelk::storage {
namespace {

// Whether `key` names a field of the record, by schema name or lowerCamel JSON name.
bool KnownKey(const proto::Message& record, std::string_view key) {
  const auto names = record.XXX_FieldNames();
  return std::any_of(names.begin(), names.end(), [&](const proto::Message::FieldNames& f) {
    return key == f.name || key == f.json_name;
  });
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One challenge object without its unknown keys, each of which is logged.
core::Result<ChallengeView> ReadOne(const proto::Json& obj, const core::LogFn& log) {
  // A null element is refused here too, although a null "challenges" list counts as empty.
  if (!obj.is_object()) return std::unexpected(proto::JsonNotObject("zelk.storage.ChallengeView"));
  ChallengeView view;
  proto::Json known = proto::Json::object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (KnownKey(view, it.key())) {
      // Copied under its original spelling, so when both forms of a field are present the codec
      // still sees both and decides which wins.
      known[it.key()] = *it;
    } else {
      log("challenge list: ignoring unknown key " + core::Quote(it.key()));
    }
  }
  // The codec fails on a key it does not know, which is why it gets the filtered copy and not
  // `obj`.
  RETURN_IF_ERROR(view.FromJson(known));
  return view;
}

}  // namespace

core::Result<std::vector<ChallengeView>> ReadChallengeList(std::string_view body,
                                                           const core::LogFn& log) {
  auto read = core::ReadJson(body);
  if (!read) return core::Fail(core::Error::Wrap("challenge list", read.error()));
  const proto::Json& doc = *read;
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
    if (list.is_null()) continue;
    if (!list.is_array()) return core::Fail("challenge list: \"challenges\" is not an array");
    for (const proto::Json& elem : list) {
      // One bad challenge ends the read, and those already collected in `out` are dropped with it.
      ASSIGN_OR_RETURN(ChallengeView view, ReadOne(elem, log));
      out.push_back(std::move(view));
    }
  }
  return out;
}

core::Result<std::vector<ChallengeView>> ReadChallengeListStrict(std::string_view body) {
  auto read = core::ReadJson(body);
  if (!read) return core::Fail(core::Error::Wrap("challenge list", read.error()));
  // A message's null reads as an empty one in the JSON mapping; a whole answer of null is no
  // list at all, as the lenient reader says.
  if (!read->is_object()) {
    return std::unexpected(proto::JsonNotObject("zelk.storage.QueryChallengesResponse"));
  }
  QueryChallengesResponse resp;
  RETURN_IF_ERROR(resp.FromJson(*read));
  return std::move(resp.Challenges);
}

core::Result<eth::Hash32> ReadChallengeId(std::string_view text, std::string_view kind_prefix) {
  std::string_view s = TrimBlanks(text);
  // The prefix must go before "0x": "intent_0x" plus 64 digits loses 7 characters, then 2, and
  // leaves 64.
  if (!kind_prefix.empty() && s.starts_with(kind_prefix)) s.remove_prefix(kind_prefix.size());
  if (s.starts_with("0x")) s.remove_prefix(2);
  // 64 digits decode to 32 bytes, so this check is also what keeps the copy below within `id`.
  if (s.size() != 64) {
    return core::Fail("id must be 64 hex characters, got " + core::Quote(text));
  }
  auto bytes = core::HexDecode(s);
  if (!bytes.has_value()) {
    return core::Fail(core::Error::Wrap("id is not hex", bytes.error()));
  }
  eth::Hash32 id{};
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

}  // namespace zelk::storage
