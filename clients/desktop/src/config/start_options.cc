/*
 * Turns the command line into StartOptions in a single pass, then into the JSON the page is given.
 * ParseStartOptions finds the option names and their values, CheckGateway and CheckBytes judge one
 * value each, and the first failure ends the parse with its message. The rule that ties the two
 * options together runs after the loop, because they may come in either order.
 */
#include "clients/desktop/src/config/start_options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "clients/desktop/src/downloads/records/download_urls.h"
#include "platform/core/strconv.h"
#include "platform/encoding/web_url.h"

namespace zelk::desktop {
namespace {

constexpr std::string_view kGateway = "--gateway";
constexpr std::string_view kMinFreeDisk = "--min-free-disk";

core::Result<std::string> CheckGateway(std::string_view value) {
  // Trimming comes first, so a value of blanks counts as empty; the result is this trimmed text,
  // not a form rebuilt from the parsed URL.
  const std::string text(core::TrimSpace(value));
  const std::string quoted = core::Quote(text);
  if (text.empty()) {
    return core::Fail("--gateway needs the gateway's URL, such as http://127.0.0.1:8080");
  }
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return core::Fail("--gateway " + quoted + " is not written in ASCII");
  }
  const std::optional<encoding::WebUrl> url = encoding::ParseWebUrl(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
      url->host->empty()) {
    return core::Fail("--gateway " + quoted + " is not an http(s) URL with a host");
  }
  if (!url->username.empty() || !url->password.empty()) {
    return core::Fail("--gateway " + quoted + " carries a user name or password");
  }
  if (url->query || url->fragment) {
    return core::Fail("--gateway " + quoted + " carries a query or fragment: give the base URL");
  }
  return text;
}

core::Result<uint64_t> CheckBytes(std::string_view value) {
  uint64_t bytes = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), bytes);
  // The number must fill the whole value: "1GB" stops at the G and leaves end short, "-1" fails
  // since an unsigned target takes no minus sign, and 18446744073709551616, one past the 64-bit
  // maximum, sets ec.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
    return core::Fail("--min-free-disk " + core::Quote(value) + " is not a whole number of bytes");
  }
  return bytes;
}

}  // namespace

core::Result<StartOptions> ParseStartOptions(const std::vector<std::string>& args) {
  StartOptions out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) continue;
    const size_t eq = arg.find('=');
    // Without "=" eq is npos and substr returns the whole argument. The first "=" splits, so a
    // value may itself hold more of them.
    const std::string_view name = arg.substr(0, eq);
    if (name != kGateway && name != kMinFreeDisk) {
      return core::Fail("unknown option " + core::Quote(name) +
                        " (the options are --gateway URL and --min-free-disk BYTES)");
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Stepping i here keeps the value from being read as an argument of its own; it is taken
      // even if it starts with "--".
      value = args[++i];
    } else {
      return core::Fail(std::string(name) + " needs a value");
    }
    if (name == kGateway) {
      if (out.gateway) return core::Fail("--gateway is given twice");
      auto gateway = CheckGateway(value);
      if (!gateway) return std::unexpected(gateway.error());
      out.gateway = std::move(*gateway);
    } else {
      if (out.min_free_disk) return core::Fail("--min-free-disk is given twice");
      auto bytes = CheckBytes(value);
      if (!bytes) return std::unexpected(bytes.error());
      out.min_free_disk = *bytes;
    }
  }
  // A floor of 0 still counts as given, as the optional is tested and not the number.
  if (out.min_free_disk) {
    // The interface's own mark of a network on this machine.
    if (!out.gateway || !downloads::IsLocalGateway(*out.gateway)) {
      return core::Fail(
          "--min-free-disk is for a network of one's own on this machine: it is taken only "
          "with a --gateway on 127.0.0.1, [::1] or localhost");
    }
  }
  return out;
}

std::optional<nlohmann::json> StartPageConfig(const StartOptions& options) {
  if (!options.Any()) return std::nullopt;
  nlohmann::json config = nlohmann::json::object();
  if (options.gateway) config["gateway"] = *options.gateway;
  if (options.min_free_disk) config["minFreeDiskBytes"] = *options.min_free_disk;
  return config;
}

}  // namespace zelk::desktop
