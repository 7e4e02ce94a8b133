/*
 * Turns the parts of a request into a BodyCall or a refusal with its HTTP status, keeping no state
 * between requests. A constant table gives each command's direction and query keys. ReadBodyCall
 * settles who asks, which command and which method before it parses a single pair, then unescapes
 * each value by its kind and converts integers. The length limit is applied last, so a BodyCall
 * that comes back has a known command, no repeated key and a bounded length.
 */
#include "clients/desktop/src/shell/body_route_call.h"

#include <array>
#include <charconv>
#include <span>

#include "clients/desktop/src/config/app_identity.h"
#include "platform/core/hex.h"
#include "platform/core/strconv.h"

namespace zelk::desktop {
namespace {

using nlohmann::json;

constexpr std::string_view kLengthKey = "length";
constexpr std::string_view kBodyType = "application/octet-stream";

// The kind picks the character rule in QueryUnescape: kPath alone admits bytes above 0x7f. An
// integer passes the same ASCII rule as an id, then QueryDecimal.
enum class QueryValue { kId, kPath, kInteger };

struct QueryKey {
  std::string_view name;
  QueryValue kind;
};

// `keys` only points at its array, so the arrays have to be namespace constants that last as long
// as the table.
struct BodyCommand {
  std::string_view name;
  // POST: the command takes the body; GET: it answers bytes.
  bool answers_bytes;
  std::span<const QueryKey> keys;
};

constexpr std::array<QueryKey, 3> kShardWriteKeys = {{
    {"intent_id", QueryValue::kId},
    {"segment_index", QueryValue::kInteger},
    {"piece_offset", QueryValue::kInteger},
}};

constexpr std::array<QueryKey, 2> kDirectPieceKeys = {{
    {"request_id", QueryValue::kId},
    {"piece_offset", QueryValue::kInteger},
}};

constexpr std::array<QueryKey, 2> kReadRangeKeys = {{
    {"file_path", QueryValue::kPath},
    {"offset", QueryValue::kInteger},
}};

// A key named `length` would not work in these lists: ReadBodyCall takes that name for itself
// before it uses the matched key.
constexpr std::array<BodyCommand, 3> kBodyCommands = {{
    {"downloads_shard_write", false, kShardWriteKeys},
    {"uploads_direct_piece", false, kDirectPieceKeys},
    {"uploads_read_range", true, kReadRangeKeys},
}};

std::unexpected<BodyRefusal> RefuseBody(unsigned status, std::string text) {
  return std::unexpected(BodyRefusal{status, std::move(text)});
}

// The value with its %XX escapes undone; nothing for a broken escape, or for a character that
// is not printable ASCII (an id), or for text that is not UTF-8 or holds a control character (a
// path).
std::optional<std::string> QueryUnescape(std::string_view raw, QueryValue kind) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" has size
      // 3 and passes.
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = core::HexDigitValue(raw[i + 1]), lo = core::HexDigitValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    const auto byte = static_cast<unsigned char>(c);
    // The test runs on the decoded byte, so "%0A" is refused just like a raw newline. A "+" stays
    // a plus and is not turned into a space.
    if (byte < 0x20 || byte == 0x7f || (byte > 0x7f && kind != QueryValue::kPath)) {
      return std::nullopt;
    }
    out.push_back(c);
  }
  // UTF-8 is checked on the finished text, since one character may come from several escapes:
  // "%C3%A9" is a single two-byte character.
  if (kind == QueryValue::kPath) {
    for (size_t i = 0; i < out.size();) {
      const core::Rune rune = core::DecodeRune(out, i);
      if (!rune.valid) return std::nullopt;
      i += rune.size;
    }
  }
  return out;
}

// An unsigned decimal integer that fits in 64 bits, digits only (no sign, no space).
std::optional<uint64_t> QueryDecimal(std::string_view text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that is no digit, so "12x" leaves `at` short of `end`.
  // A value of 2^64 or more sets `error`. Leading zeros pass: "007" is 7.
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// The match is on the whole name, and the pointer returned leads into the constant table, so it
// stays valid; null means no such command.
const BodyCommand* FindCommand(std::string_view name) {
  for (const BodyCommand& c : kBodyCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string QueryRefusal(std::string_view cmd, std::string_view why) {
  return "invalid query for command `" + std::string(cmd) + "`: " + std::string(why);
}

}  // namespace

// The slash closes the origin: an address whose host or port merely begins with the same text does
// not match, nor does the bare origin without a path.
bool OnEmbeddedOrigin(std::string_view uri) {
  const std::string origin = std::string(kAssetOrigin) + "/";
  return uri.starts_with(origin);
}

std::expected<BodyCall, BodyRefusal> ReadBodyCall(const BodyRequest& request) {
  // The requester: the page in the view is the embedded interface, the request was made from
  // it (a page elsewhere sends its own origin, and a form or a link elsewhere cannot name the
  // embedded page as its referrer), and nothing but a script's fetch sends this body type.
  const bool embedded = request.page_uri && OnEmbeddedOrigin(*request.page_uri) &&
                        (!request.origin || *request.origin == kAssetOrigin) &&
                        request.referer && OnEmbeddedOrigin(*request.referer);
  if (!embedded) return RefuseBody(403, "the command channel serves the embedded interface only");
  if (!request.path.starts_with(kBodyRoutePrefix)) return RefuseBody(404, "no such route");
  const std::string_view name = std::string_view(request.path).substr(kBodyRoutePrefix.size());
  const BodyCommand* command = FindCommand(name);
  if (command == nullptr) {
    // At most 64 characters of the unknown name are echoed, so the refusal stays short whatever
    // the path holds.
    return RefuseBody(404, "Command " + std::string(name.substr(0, 64)) + " takes no body");
  }
  if (command->answers_bytes) {
    if (request.method != "GET") {
      return RefuseBody(405, "the body route reads `" + std::string(command->name) +
                                 "` by GET requests only");
    }
  } else {
    if (request.method != "POST") return RefuseBody(405, "the body route takes POST requests only");
    if (!request.content_type || *request.content_type != kBodyType) {
      return RefuseBody(415, "the body route takes application/octet-stream bodies only");
    }
  }
  // Checked before the loop, which bounds the parsing and the size of the arguments.
  if (request.query.size() > kMaxBodyQuery) return RefuseBody(414, "the query is too long");

  BodyCall call;
  call.cmd = std::string(command->name);
  call.args = json::object();
  std::optional<uint64_t> length;
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Catches a trailing "&", as in "a=1&", which would otherwise end the loop unnoticed. The gap
    // in "a=1&&b=2" comes round as an empty pair and fails the "=" test below.
    if (amp != std::string_view::npos && rest.empty()) {
      return RefuseBody(400, QueryRefusal(call.cmd, "empty pair"));
    }
    // The first "=" splits the pair, so a value may hold more of them, and it may be empty; a key
    // may not.
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return RefuseBody(400, QueryRefusal(call.cmd, "a pair without a key and value"));
    }
    const std::string_view key = pair.substr(0, eq);
    const QueryKey* known = nullptr;
    for (const QueryKey& k : command->keys) {
      if (k.name == key) known = &k;
    }
    // `length` and unknown keys are read under the id rule, so an unknown key with a broken escape
    // is refused for its value first.
    const QueryValue kind = known != nullptr ? known->kind : QueryValue::kId;
    std::optional<std::string> value = QueryUnescape(pair.substr(eq + 1), kind);
    if (!value) return RefuseBody(400, QueryRefusal(call.cmd, "a value that is not plain text"));
    // `length` is kept apart from the arguments because a POST's command must not see it; a GET's
    // gets it back at the end.
    if (key == kLengthKey) {
      if (length) return RefuseBody(400, QueryRefusal(call.cmd, "`length` given twice"));
      length = QueryDecimal(*value);
      if (!length) return RefuseBody(400, QueryRefusal(call.cmd, "`length` is not an integer"));
      continue;
    }
    if (known == nullptr) return RefuseBody(400, QueryRefusal(call.cmd, "an unknown key"));
    const std::string k(known->name);
    // The arguments filled so far double as the record of keys already seen.
    if (call.args.contains(k)) return RefuseBody(400, QueryRefusal(call.cmd, "`" + k + "` given twice"));
    if (known->kind == QueryValue::kInteger) {
      std::optional<uint64_t> n = QueryDecimal(*value);
      if (!n) return RefuseBody(400, QueryRefusal(call.cmd, "`" + k + "` is not an integer"));
      call.args[k] = *n;
    } else {
      call.args[k] = std::move(*value);
    }
  }
  // Only `length` is demanded here. A table key that the query leaves out is simply absent from
  // the arguments handed on.
  if (!length) return RefuseBody(411, "the body's `length` is missing");
  // Compared as 64 bits before the cast to size_t, so the cast cannot cut the value. Exactly
  // 8388608 passes, 8388609 is refused, and 0 is accepted.
  if (*length > kMaxBodyBytes) {
    return RefuseBody(413, std::string(command->answers_bytes ? "an answer" : "a body") + " of " +
                               std::to_string(*length) + " bytes is over the route's " +
                               std::to_string(kMaxBodyBytes));
  }
  call.length = static_cast<size_t>(*length);
  call.answers_bytes = command->answers_bytes;
  if (call.answers_bytes) call.args[std::string(kLengthKey)] = *length;
  return call;
}

}  // namespace zelk::desktop
