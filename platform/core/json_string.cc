#include "platform/core/json_string.h"

namespace zelk::core {

void AppendJsonString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The short escape of each control character that has one (\b \t \n \f \r), else 0.
  static constexpr char kShort[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'};
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20) {
      out.push_back(ch);
    } else if (kShort[c] != 0) {
      out.push_back('\\');
      out.push_back(kShort[c]);
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  out.push_back('"');
}

}  // namespace zelk::core
