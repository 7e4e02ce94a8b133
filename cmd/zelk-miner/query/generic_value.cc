#include "cmd/zelk-miner/query/generic_value.h"

#include "platform/core/go_float.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"

namespace zelk::miner {
namespace {

nlohmann::json Generic(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      // A key given twice keeps its last value, as Go's decoder does.
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = Generic(it.value());
      return out;
    }
    case nlohmann::ordered_json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v) out.push_back(Generic(e));
      return out;
    }
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      return v.get<double>();
    case nlohmann::ordered_json::value_t::string:
      return v.get<std::string>();
    case nlohmann::ordered_json::value_t::boolean:
      return v.get<bool>();
    default:
      return nullptr;
  }
}

}  // namespace

core::Result<nlohmann::json> ReadGenericValue(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, core::ReadJson(text));
  return Generic(doc);
}

std::string GenericValueText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return core::FormatFloatV(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + GenericValueText(v[i]);
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        out += (first ? "" : " ") + it.key() + ":" + GenericValueText(it.value());
        first = false;
      }
      return out + "]";
    }
    default:
      return "<nil>";
  }
}

}  // namespace zelk::miner
