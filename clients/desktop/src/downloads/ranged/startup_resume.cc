// The resume at start-up of the ranged downloads an earlier run left unfinished, each only
// after the gateway confirms that its intent is still live with the same size and root.
#include <algorithm>
#include <cctype>
#include <thread>

#include "clients/desktop/src/downloads/files/download_list.h"
#include "clients/desktop/src/downloads/ranged/ranged_downloads.h"
#include "clients/desktop/src/downloads/records/download_urls.h"
#include "clients/desktop/src/downloads/records/json_readers.h"
#include "clients/desktop/src/downloads/records/names.h"

namespace zelk::desktop::downloads {
namespace {

using ordered_json = nlohmann::ordered_json;

// Filters the stored download records down to resumable ones, then asks each record's gateway
// about its intent on a thread of its own. A lookup compares the answer with the record and
// returns silently at the first mismatch, so a doubtful record is simply not started. One that
// passes is rebuilt into an options object and handed to Start. The words below are matched whole
// against lower-cased status text.
constexpr std::string_view kTerminalWords[] = {"deleted",  "expired",   "revoked",   "refunded",
                                               "canceled", "cancelled", "terminated"};

// The signed and unsigned cases are split because a negative size read as uint64_t would wrap to a
// huge positive one. A size stored as a float, such as 5000.0, is refused.
bool Kept(const ordered_json& item) {
  if (!item.is_object()) return false;
  if (TextMember(item, "kind") != "range" || TextMember(item, "visibility") != "public") return false;
  const std::string url = TextMember(item, "gatewayUrl");
  const bool http = url.size() >= 7 && url.starts_with("http://");
  const bool https = url.size() >= 8 && url.starts_with("https://");
  if (!http && !https) return false;
  auto size = item.find("fileSize");
  if (size == item.end() || !size->is_number_integer()) return false;
  return size->is_number_unsigned() ? size->get<uint64_t>() > 0 : size->get<int64_t>() > 0;
}

// Presence decides, not type: a null under the first spelling still hides the second. The pointer
// lives only as long as the object.
const ordered_json* FirstKey(const ordered_json& object, std::string_view a, std::string_view b) {
  if (auto it = object.find(a); it != object.end()) return &*it;
  if (auto it = object.find(b); it != object.end()) return &*it;
  return nullptr;
}

// Unlike FirstKey, falls through to the second spelling whenever the first yields no number.
std::optional<uint64_t> LenientOf(const ordered_json& object, std::string_view a, std::string_view b) {
  if (auto v = U64FromJsonLenient(object, a)) return v;
  return U64FromJsonLenient(object, b);
}

}  // namespace

void RangedDownloads::LookupChainIntent(const ordered_json& item) {
  std::string gateway = TextMember(item, "gatewayUrl");
  const std::string intent_id = TextMember(item, "intentId");
  uint64_t size = 0;
  if (auto it = item.find("fileSize"); it != item.end() && it->is_number_integer()) {
    // A negative size becomes 0 and is turned away by the next check.
    size = it->is_number_unsigned() ? it->get<uint64_t>()
                                    : static_cast<uint64_t>(std::max<int64_t>(0, it->get<int64_t>()));
  }
  if (gateway.empty() || intent_id.empty() || size == 0) return;
  while (gateway.ends_with("/")) gateway.pop_back();
  auto answer = GetJson(ClientsFor(gateway).gateway, gateway + "/intents/" + PercentEncodeSegment(intent_id),
                        kJsonGetTimeout, closing_);
  if (!answer || !answer->is_object()) return;
  // An answer without a size gives an empty optional, which differs from any number, so it ends
  // the lookup too.
  if (LenientOf(*answer, "file_size", "fileSize") != size) return;
  const ordered_json* root_value = FirstKey(*answer, "file_root", "fileRoot");
  const std::string root =
      root_value && root_value->is_string() ? NormalizeRoot(root_value->get<std::string>()) : "";
  if (root.empty()) return;
  const std::string item_root = NormalizeRoot(TextMember(item, "fileRoot"));
  // A record without a root passes here and takes the gateway's root further down.
  if (!item_root.empty() && item_root != root) return;
  // Zero counts as not terminated.
  if (auto terminated = LenientOf(*answer, "terminated_at_unix", "terminatedAtUnix");
      terminated && *terminated > 0) {
    return;
  }
  for (std::string_view key : {"status", "storage_status"}) {
    auto it = answer->find(key);
    if (it == answer->end() || !it->is_string()) continue;
    std::string word = it->get<std::string>();
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view terminal : kTerminalWords) {
      // An unlisted word does not block the resume.
      if (word == terminal) return;
    }
  }
  ordered_json options = ordered_json::object();
  for (std::string_view key : {"intentId", "gatewayUrl", "fileName", "fileSize", "fileRoot", "etag"}) {
    auto it = item.find(key);
    // A key the record lacks is passed on as null rather than left out.
    options[std::string(key)] = it == item.end() ? ordered_json() : *it;
  }
  // The chain's own root is what the bytes are checked against when they are complete.
  if (TextMember(options, "fileRoot").empty()) options["fileRoot"] = root;
  if (auto segment_size = LenientOf(*answer, "segment_size", "segmentSize")) {
    options["segmentSize"] = *segment_size;
  }
  // The request may have taken a while, so closing is checked again before a download begins.
  if (closed_.load()) return;
  (void)Start(options);
}

void RangedDownloads::ResumeOnStartup() {
  std::vector<ordered_json> kept;
  for (auto& item : ListDownloads(options_.dir)) {
    if (Kept(item)) kept.push_back(std::move(item));
  }
  // The threads hold references into kept, so it must be complete before the first one starts and
  // stay untouched until the joins. Those joins also make this call last until each Start has
  // returned.
  std::vector<std::thread> checks;
  checks.reserve(kept.size());
  for (const ordered_json& item : kept) {
    checks.emplace_back([this, &item] { LookupChainIntent(item); });
  }
  for (auto& t : checks) t.join();
}

}  // namespace zelk::desktop::downloads
