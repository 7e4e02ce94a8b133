#include "clients/desktop/src/command/call_message.h"

namespace zelk::desktop {

std::optional<CallMessage> ParseCallMessage(std::string_view text) {
  nlohmann::json call = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) return std::nullopt;
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return std::nullopt;
  CallMessage out;
  out.cmd = cmd->get<std::string>();
  auto args = call.find("args");
  out.args = args == call.end() ? nlohmann::json::object() : *args;
  return out;
}

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string OkAnswer(const nlohmann::json& value) { return DumpJson({{"ok", value}}); }

std::string ErrorAnswer(std::string_view text) { return DumpJson({{"error", std::string(text)}}); }

}  // namespace zelk::desktop
