/*
 * Renders a JSON value as indented text by one recursive walk that appends to a single string.
 * Each call starts writing at the current position, because the caller has already put down the
 * indentation or the key, and it ends without a line feed, so the enclosing level can place the
 * comma or its own closing bracket.
 */
#include "platform/core/go_json_indent.h"

#include "platform/core/go_float.h"
#include "platform/core/go_json.h"

namespace zelk::core {
namespace {

void Write(const nlohmann::ordered_json& v, int depth, std::string& out) {
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  const std::string inner = pad + "  ";
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out += inner + GoJson(it.key()) + ": ";
        Write(it.value(), depth + 1, out);
      }
      out += "\n" + pad + "}";
      return;
    }
    case nlohmann::ordered_json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ",\n";
        out += inner;
        Write(v[i], depth + 1, out);
      }
      out += "\n" + pad + "]";
      return;
    }
    case nlohmann::ordered_json::value_t::string:
      out += GoJson(v.get<std::string>());
      return;
    case nlohmann::ordered_json::value_t::number_float:
      // dump would write the double 1 as 1.0, where encoding/json writes 1, so floats can't share
      // the default branch.
      out += FormatFloatJSON(v.get<double>());
      return;
    default:  // integers, booleans, null
      out += v.dump();
      return;
  }
}

}  // namespace

std::string GoJsonIndent(const nlohmann::ordered_json& value) {
  std::string out;
  Write(value, 0, out);
  return out;
}

}  // namespace zelk::core
