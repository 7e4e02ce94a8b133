/*
 * Judges, shortens for display and extends probe URLs on top of encoding::ParseWebUrl. StatusUrlOf
 * goes through ParseProbeUrl and so keeps user name and password, which the request may need;
 * SanitizeProbeUrl drops them and is the form for showing.
 */
#include "clients/desktop/src/network/probe_url.h"

#include "clients/desktop/src/network/error_class.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::network {

std::string SanitizeProbeUrl(std::string_view text) {
  auto url = encoding::ParseWebUrl(core::TrimSpace(text));
  if (!url || !url->host || url->host->empty()) return {};
  url->username.clear();
  url->password.clear();
  url->query.reset();
  url->fragment.reset();
  return url->Serialize();
}

std::expected<encoding::WebUrl, std::string_view> ParseProbeUrl(std::string_view text) {
  std::string_view trimmed = core::TrimSpace(text);
  if (trimmed.empty()) return std::unexpected(kInvalidUrl);
  auto url = encoding::ParseWebUrl(trimmed);
  if (!url) return std::unexpected(kInvalidUrl);
  // The scheme is judged before the host, so "mailto:a", which has no host, is unsupported and not
  // an invalid URL.
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(kUnsupported);
  if (!url->host || url->host->empty()) return std::unexpected(kInvalidUrl);
  return std::move(*url);
}

std::optional<std::string> StatusUrlOf(std::string_view text) {
  auto url = ParseProbeUrl(text);
  if (!url) return std::nullopt;
  std::string path = url->path;
  while (path.ends_with("/")) path.pop_back();
  // "/api/" becomes "/api/status", while "/" and "/status/" both become "/status".
  url->path = path.empty() || path == "/status" ? "/status" : path + "/status";
  url->query.reset();
  url->fragment.reset();
  return url->Serialize();
}

}  // namespace zelk::desktop::network
