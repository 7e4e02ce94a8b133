/*
 * Finds a node that a ranged download can read from and gets a signed URL for it.
 * FetchRetrievalSources reads the node list with GetJson, times the usable nodes with
 * ProbeNodeHealth on one thread apiece, ranks those that answered and asks the gateway for URLs in
 * that order. A URL is taken when its authority is that of the probed node and any expiry it
 * carries is far enough away. ExpiryOf works out that expiry, handing date strings to
 * ParseRfc3339Ms. Failures come back as empty or error results, which move the search on or end it
 * without a source.
 */
#include "clients/desktop/src/downloads/ranged/retrieval.h"

#include <cmath>
#include <cctype>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "clients/desktop/src/downloads/records/download_urls.h"
#include "clients/desktop/src/downloads/records/orderings.h"
#include "platform/core/json_reader.h"

namespace zelk::desktop::downloads {
namespace {

using ordered_json = nlohmann::ordered_json;

// Counts only a literal JSON false: a missing key, null or the string "false" does not switch the
// feature off.
bool IsFalse(const ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && !it->get<bool>();
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

struct Node {
  std::string id;
  // Kept without a trailing slash, so that "/healthz" can be appended directly.
  std::string base;
  // Compared later with the authority of the signed URL, which must be the node that was probed.
  std::string authority;
  double score = 0;
};

// Stops a probe's transfer once the status and header are in: the body is never read.
class HeadOnly final : public http::BodySink {
 public:
  core::Status Begin(const http::Response& head) override {
    status = head.status;
    at = std::chrono::steady_clock::now();
    // The failure is what makes the client give up the transfer, so ProbeNodeHealth ignores the
    // result of Do and reads the fields of the sink instead.
    return core::Fail("probe head received");
  }
  core::Status Write(std::string_view) override { return core::Fail("probe head received"); }
  // Stays 0 when no header arrives, which the probe takes as no answer.
  int status = 0;
  std::chrono::steady_clock::time_point at{};
};

// The expiry of a signed-URL answer: an RFC 3339 time, else a number of seconds from now.
std::optional<int64_t> ExpiryOf(const ordered_json& answer, int64_t now_ms) {
  for (std::string_view key : {"expires_at", "expiresAt"}) {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) continue;
    const std::string text = Trim(it->get_ref<const std::string&>());
    if (text.empty()) continue;
    // Text that does not parse is passed over, so the other key or the relative form can still
    // supply the expiry.
    if (auto ms = ParseRfc3339Ms(text)) return ms;
  }
  for (std::string_view key : {"expires_in", "expiresIn"}) {
    auto it = answer.find(key);
    if (it == answer.end()) continue;
    std::optional<double> seconds;
    if (it->is_number()) {
      seconds = it->get<double>();
    } else if (it->is_string()) {
      const std::string text = Trim(it->get_ref<const std::string&>());
      char* end = nullptr;
      const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
      // The number must fill the trimmed text: "90" gives 90 seconds, while "90s" is passed over.
      if (!text.empty() && end == text.c_str() + text.size()) seconds = v;
    }
    if (!seconds) continue;
    // Unlike unreadable text, a negative or non-finite number ends the search. The test is needed
    // because strtod accepts "inf" and "nan", which have no integer value.
    if (!std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
    return now_ms + static_cast<int64_t>(std::floor(*seconds * 1000.0));
  }
  return std::nullopt;
}

// Counts days from 1970-01-01 with years that start in March, so the leap day comes last and one
// formula covers the month lengths. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306
// and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<int64_t> ParseRfc3339Ms(std::string_view s) {
  // Answers nothing when the range runs past the end, so the fixed positions below can be asked
  // for in text of any length.
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
       minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table. February passes with 29 days here, and the
  // leap-year test below refuses the 29th in other years.
  if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month == 2 && *day == 29 && !leap) return std::nullopt;
  size_t at = 19;
  int64_t millis = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t begin = at;
    int64_t scale = 100;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits after the third add nothing because scale has reached 0: ".5" gives 500 and ".1239"
      // gives 123.
      millis += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == begin) return std::nullopt;
  }
  // A zone is required: a time that ends here is refused, not taken as local time or UTC.
  if (at >= s.size()) return std::nullopt;
  int64_t offset_min = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= s.size() || s[at + 3] != ':' || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset_min = (*oh * 60 + *om) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const int64_t days = DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // Subtracting the offset gives UTC: 00:30 at +01:00 is 23:30 of the day before. A leap second,
  // 60, is counted as 59 so that it stays within its minute.
  const int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + std::min(*second, 59) -
                       offset_min * 60;
  return secs * 1000 + millis;
}

core::Result<ordered_json> GetJson(http::Client& client, const std::string& url,
                                   std::chrono::milliseconds timeout,
                                   const http::CancelToken& until) {
  http::Request req;
  req.url = url;
  req.header.Set("Accept", "application/json");
  req.max_body_bytes = kMaxJsonAnswerBytes;
  auto resp = client.Do(req, until.WithTimeout(timeout));
  if (!resp) return core::Fail(resp.error());
  // The status is tested before the body is parsed, so a JSON error body is not mistaken for an
  // answer.
  if (resp->status < 200 || resp->status > 299) {
    return core::Fail("GET " + url + " returned HTTP " + std::to_string(resp->status));
  }
  auto parsed = core::ReadJson(resp->body, kMaxJsonAnswerBytes);
  if (!parsed) return core::Fail(parsed.error());
  return std::move(*parsed);
}

std::optional<double> ProbeNodeHealth(http::Client& client, const std::string& base) {
  http::Request req;
  req.url = base + "/healthz";
  req.header.Set("Accept", "application/json");
  HeadOnly sink;
  req.sink = &sink;
  const auto start = std::chrono::steady_clock::now();
  (void)client.Do(req, http::CancelToken().WithTimeout(kHealthProbeTimeout));
  if (sink.status < 200 || sink.status > 299) return std::nullopt;
  return std::chrono::duration<double, std::milli>(sink.at - start).count();
}

std::optional<RetrievalSource> FetchRetrievalSources(const RetrievalClients& clients,
                                                     const std::string& base,
                                                     const std::string& intent_id) {
  auto list = GetJson(clients.gateway, base + "/retrieval/nodes");
  if (!list || !list->is_object()) return std::nullopt;
  if (IsFalse(*list, "enabled") || IsFalse(*list, "signed_urls")) return std::nullopt;
  auto nodes_it = list->find("nodes");
  if (nodes_it == list->end() || !nodes_it->is_array()) return std::nullopt;

  std::vector<Node> nodes;
  std::set<std::string> ids;
  for (const auto& entry : *nodes_it) {
    // The limit counts nodes that were kept, so malformed or repeated entries do not use it up.
    if (nodes.size() >= kMaxNodesProbed) break;
    if (!entry.is_object()) continue;
    auto id_it = entry.find("id");
    auto url_it = entry.find("url");
    if (id_it == entry.end() || !id_it->is_string()) continue;
    if (url_it == entry.end() || !url_it->is_string()) continue;
    const std::string id = Trim(id_it->get_ref<const std::string&>());
    if (id.empty()) continue;
    auto url = ParseNodeUrl(url_it->get_ref<const std::string&>());
    if (!url) continue;
    std::string path = url->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Rebuilt from scheme, host, port and path alone; a path of "/a/" becomes "/a" and is probed
    // at "/a/healthz".
    std::string node_base = url->scheme + "://" + *url->host;
    if (url->port) node_base += ":" + std::to_string(*url->port);
    node_base += path;
    auto parsed_base = encoding::ParseWebUrl(node_base);
    auto authority = parsed_base ? AuthorityKey(*parsed_base) : std::nullopt;
    if (!authority) continue;
    // The id is recorded only after the other checks, so a malformed entry does not block a later
    // good one with the same id. Of two good ones the first wins.
    if (!ids.insert(id).second) continue;
    nodes.push_back({id, node_base, *authority, 0});
  }
  if (nodes.empty()) return std::nullopt;

  std::vector<std::optional<double>> scores(nodes.size());
  {
    std::vector<std::thread> probes;
    probes.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      // Each thread writes only its own slot of scores, which is sized beforehand, so no lock is
      // needed. The retrieval client is shared and must accept simultaneous calls. Probing side by
      // side keeps the wait near one 750 ms limit, where 64 silent nodes in turn would take 48 s.
      probes.emplace_back([&, i] { scores[i] = ProbeNodeHealth(clients.retrieval, nodes[i].base); });
    }
    // The threads refer to local variables and must end before scores is read or the block is
    // left.
    for (auto& t : probes) t.join();
  }
  std::vector<Node> healthy;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!scores[i]) continue;
    nodes[i].score = *scores[i];
    healthy.push_back(nodes[i]);
  }
  RankNodesByScore(healthy, [](const Node& n) { return n.score; });

  // The limit covers nodes asked, not URLs refused for one reason: after three unusable answers
  // the fourth node is not tried.
  for (size_t i = 0; i < healthy.size() && i < kMaxNodesAsked; ++i) {
    const Node& node = healthy[i];
    auto answer = GetJson(clients.gateway, base + "/retrieval/url/" +
                                               PercentEncodeSegment(intent_id) +
                                               "?node=" + PercentEncodeSegment(node.id));
    if (!answer || !answer->is_object()) continue;
    auto url_it = answer->find("url");
    if (url_it == answer->end() || !url_it->is_string()) continue;
    auto signed_url = ParseNodeUrl(url_it->get_ref<const std::string&>());
    if (!signed_url) continue;
    auto authority = AuthorityKey(*signed_url);
    if (!authority || *authority != node.authority) continue;
    const int64_t now = clients.now_ms();
    auto expiry = ExpiryOf(*answer, now);
    // With a 30 s margin, an expiry 20 s or exactly 30 s away is refused and one 31 s away is
    // accepted. An answer without an expiry passes.
    if (expiry && now >= *expiry - kExpiryMarginMs) continue;
    return RetrievalSource{signed_url->Serialize(), expiry, node.id};
  }
  return std::nullopt;
}

}  // namespace zelk::desktop::downloads
