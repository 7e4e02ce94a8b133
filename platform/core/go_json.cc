#include "platform/core/go_json.h"

namespace zelk::core {

namespace {

std::string GoEscape(const std::string& plain) {
  // Outside strings the text holds only structure, numbers and literals, so every byte
  // rewritten here lies inside a string.
  std::string out;
  out.reserve(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < plain.size() && plain[i + 1] == '\x80' &&
               (plain[i + 2] == '\xA8' || plain[i + 2] == '\xA9')) {
      out += plain[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string GoJson(const nlohmann::json& value) {
  return GoEscape(
      value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace));
}

std::string GoJsonOrdered(const nlohmann::ordered_json& value) {
  return GoEscape(value.dump(-1, ' ', /*ensure_ascii=*/false,
                             nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace zelk::core
