// The messages the page's bridge posts to the command channel, and the answers it gets.
//
//   call   := {"cmd": <text>, "args": <any JSON, {} when absent>}
//   answer := {"ok": <the command's JSON answer>} | {"error": <text>}
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop {

struct CallMessage {
  std::string cmd;
  nlohmann::json args;
};

// Nothing for text that is not such a call.
std::optional<CallMessage> ParseCallMessage(std::string_view text);

// The answers as text; texts that are not UTF-8 are written with replacement characters, so
// these never fail.
std::string OkAnswer(const nlohmann::json& value);
std::string ErrorAnswer(std::string_view text);
// `value` as compact JSON text, with the same replacement.
std::string DumpJson(const nlohmann::json& value);

}  // namespace zelk::desktop
