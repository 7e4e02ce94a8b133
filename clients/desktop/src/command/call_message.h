// The messages the page's bridge posts to the command channel, and the answers it gets.
//
//   call   := {"cmd": <text>, "args": <any JSON, {} when absent>}
//   answer := {"ok": <the command's JSON answer>} | {"error": <text>}
//           | {"error": <text>, "text": {"key": <text key>, "values": {...}}}   (a said error)
// No object of a call may name a member twice: a JSON reader keeps one of the two values and
// another reader the other, so such a call is refused rather than read one way here and meant
// the other way by whoever wrote it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop {

// The longest call the channel reads: the largest is a downloaded segment handed to the native
// session in base64, and a segment of the largest size the stored format reads (64 MiB) takes
// 89.5 MB so.
inline constexpr size_t kMaxCallMessageBytes = size_t{96} << 20;

struct CallMessage {
  std::string cmd;
  nlohmann::json args;
  // The first member named twice inside `args`: the argument it lies in (the argument's own
  // key when the argument itself is given twice) and the repeated member's key.
  struct Duplicate {
    std::string arg;
    std::string member;
  };
  std::optional<Duplicate> duplicate;
};

// Nothing for text that is not such a call (among them a text over kMaxCallMessageBytes or
// nested deeper than the JSON reader's limit), and for a call whose top-level object names a
// member twice.
std::optional<CallMessage> ParseCallMessage(std::string_view text);

// The refusal of a call that names a member twice inside its arguments, as the argument error
// of that argument: "invalid args `<arg>` for command `<cmd>`: duplicate field `<member>`";
// nothing for a call without one.
std::optional<std::string> DuplicateMemberRefusal(const CallMessage& call);

// The answers as text; texts that are not UTF-8 are written with replacement characters, so
// these never fail. The value's object members are written in the order it holds them; it is
// moved into the answer (a read range's text is not copied on the way).
std::string OkAnswer(nlohmann::ordered_json value);
std::string ErrorAnswer(std::string_view text);
// The answer of a failed command: its text, and for a said error (said_error.h) its key and
// values.
std::string ErrorAnswer(const core::Error& error);
// `value` as compact JSON text, with the same replacement.
std::string DumpJson(const nlohmann::json& value);

}  // namespace zelk::desktop
