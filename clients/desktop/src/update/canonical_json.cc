/*
 * Serialises a parsed JSON value into one fixed text, so that equal content gives equal bytes
 * whatever the order of members in the source. A single recursive writer appends to one shared
 * string: objects are sorted first, arrays keep their order, and numbers go through double. Any
 * change to the output here changes the bytes a signature is checked against.
 */
#include "clients/desktop/src/update/canonical_json.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "clients/desktop/src/update/js_number.h"
#include "platform/core/json_string.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::update {
namespace {

// The UTF-16 code units of a UTF-8 text (the parser has checked it).
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const core::Rune r = core::DecodeRune(text, i);
    i += r.size;
    if (r.value >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
      // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      const char32_t v = r.value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r.value));
    }
  }
  return out;
}

void Write(const nlohmann::ordered_json& v, std::string& out) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object: {
      std::vector<std::pair<std::u16string, const std::string*>> keys;
      // Sorting the UTF-8 bytes would give another order for some keys: U+FF5E sorts before
      // U+1F600 by bytes, but after it in UTF-16, where the latter starts with 0xD83D. The pointer
      // keeps the original key for output and lookup.
      for (auto it = v.begin(); it != v.end(); ++it) keys.emplace_back(Utf16(it.key()), &it.key());
      std::sort(keys.begin(), keys.end());
      out.push_back('{');
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out.push_back(',');
        core::AppendJsonString(*keys[i].second, out);
        out.push_back(':');
        Write(v.at(*keys[i].second), out);
      }
      out.push_back('}');
      return;
    }
    case nlohmann::ordered_json::value_t::array:
      out.push_back('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out.push_back(',');
        Write(v[i], out);
      }
      out.push_back(']');
      return;
    case nlohmann::ordered_json::value_t::string:
      core::AppendJsonString(v.get_ref<const std::string&>(), out);
      return;
    case nlohmann::ordered_json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::ordered_json::value_t::number_integer:
      // Going through double rounds integers beyond 2^53 as JavaScript does: 9007199254740993 is
      // taken as 9007199254740992.
      out += JsNumberText(static_cast<double>(v.get<int64_t>()));
      return;
    case nlohmann::ordered_json::value_t::number_unsigned:
      out += JsNumberText(static_cast<double>(v.get<uint64_t>()));
      return;
    case nlohmann::ordered_json::value_t::number_float:
      // JSON.stringify writes a number that is not finite as null.
      out += std::isfinite(v.get<double>()) ? JsNumberText(v.get<double>()) : "null";
      return;
    default:
      // Covers null itself and the library's remaining kinds, binary and discarded values.
      out += "null";
      return;
  }
}

}  // namespace

std::string CanonicalJson(const nlohmann::ordered_json& value) {
  std::string out;
  Write(value, out);
  return out;
}

}  // namespace zelk::desktop::update
