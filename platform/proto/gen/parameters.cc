/*
 * Takes the list one comma-separated item at a time, skipping empty ones, and fails at the first
 * that remains; `error` is written only then.
 */
#include "platform/proto/gen/parameters.h"

#include <string_view>

namespace zelk::protogen {

bool CheckParameters(const std::string& parameter, std::string* error) {
  std::string_view rest = parameter;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    // Without a '=', find gives npos and the whole item is the key.
    const std::string_view key = item.substr(0, item.find('='));
    *error = "unknown parameter \"" + std::string(key) + "\"";
    return false;
  }
  return true;
}

}  // namespace zelk::protogen
