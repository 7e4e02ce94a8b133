/*
 * Packs the key and values of an interface text as JSON into a marked cause beneath the English
 * error, and finds that cause again by walking the chain, so further wrapping does not lose it.
 */
#include "clients/desktop/src/command/said_error.h"

namespace zelk::desktop {
namespace {

// The cause a said error wraps: its text is the key and values as JSON.
constexpr core::ErrorKind kSaid{"zelk-desktop-said", 1};

}  // namespace

core::Error SaidError(std::string_view key, const nlohmann::json& values, std::string english) {
  nlohmann::json said = {{"key", std::string(key)},
                         {"values", values.is_object() ? values : nlohmann::json::object()}};
  return core::Error::WrapText(std::move(english), core::Error::OfKind(kSaid, said.dump()));
}

std::optional<nlohmann::json> SaidOf(const core::Error& error) {
  for (const core::Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e->Kind() == nullptr || !(*e->Kind() == kSaid)) continue;
    // Parsing is told not to throw: text that is not JSON comes back as a discarded value, which
    // is no object, so the result is nothing.
    nlohmann::json said = nlohmann::json::parse(e->Text(), nullptr, false);
    if (said.is_object() && said.contains("key") && said["key"].is_string()) return said;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zelk::desktop
