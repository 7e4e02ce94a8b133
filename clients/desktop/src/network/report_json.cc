/*
 * Writes a NetworkDiagnostics record as JSON by appending to a single string. WriteDiagnosticsJson
 * walks the record in key order and hands nested records to functions of their own, which share
 * one Writer by reference. The order of the calls is the order of the keys in the output, so
 * moving a line changes the report. The one floating-point field goes through ReportNumber, which
 * places the decimal point itself.
 */
#include "clients/desktop/src/network/report_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/core/json_string.h"

namespace zelk::desktop::network {
namespace {

// Appends JSON tokens to `out` and checks nothing: matching braces and exactly one value after
// each key are up to the callers.
class Writer {
 public:
  std::string out;

  void Text(std::string_view s) { core::AppendJsonString(s, out); }
  // The comma goes in front of a key, so the first key of each object must pass true; otherwise
  // the object would start with "{,".
  void Key(std::string_view k, bool first = false) {
    if (!first) out.push_back(',');
    Text(k);
    out.push_back(':');
  }
  void Uint(uint64_t v) { out += std::to_string(v); }
  void Bool(bool b) { out += b ? "true" : "false"; }
  void Null() { out += "null"; }
  void OptText(const std::optional<std::string>& v) { v ? Text(*v) : Null(); }
  // Serves the 16-bit status codes and the 64-bit values alike; both fit Uint without loss.
  template <typename T>
  void OptUint(const std::optional<T>& v) {
    v ? Uint(*v) : Null();
  }
  void OptBool(const std::optional<bool>& v) { v ? Bool(*v) : Null(); }
  void TextList(const std::vector<std::string>& list) {
    out.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out.push_back(',');
      Text(list[i]);
    }
    out.push_back(']');
  }
  // `each` must append exactly one value for its element, since the commas are placed here.
  template <typename T, typename F>
  void List(const std::vector<T>& list, F each) {
    out.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out.push_back(',');
      each(list[i]);
    }
    out.push_back(']');
  }
};

void Interface(Writer& w, const NetworkInterfaceInfo& i) {
  w.out.push_back('{');
  // The comma operator finishes its left side first, so the key is in place before its value is
  // appended.
  w.Key("name", true), w.Text(i.name);
  w.Key("kind"), w.Text(i.kind);
  w.Key("ipv4"), w.TextList(i.ipv4);
  w.Key("ipv6"), w.TextList(i.ipv6);
  w.Key("isDefault"), w.Bool(i.is_default);
  w.out.push_back('}');
}

void Dns(Writer& w, const DnsProbe& d) {
  w.out.push_back('{');
  w.Key("host", true), w.Text(d.host);
  w.Key("state"), w.Text(d.state);
  w.Key("latencyMs"), w.OptUint(d.latency_ms);
  w.Key("addresses"), w.TextList(d.addresses);
  w.Key("error"), w.OptText(d.error);
  w.out.push_back('}');
}

// The five fields that endpoint and throughput probes share, without the closing brace.
template <typename P>
void EndpointFields(Writer& w, const P& p) {
  // The object stays open because Throughput adds three more keys before closing it.
  w.out.push_back('{');
  w.Key("state", true), w.Text(p.state);
  w.Key("latencyMs"), w.OptUint(p.latency_ms);
  w.Key("statusCode"), w.OptUint(p.status_code);
  w.Key("target"), w.Text(p.target);
  w.Key("error"), w.OptText(p.error);
}

void Endpoint(Writer& w, const EndpointProbe& p) {
  EndpointFields(w, p);
  w.out.push_back('}');
}

void Throughput(Writer& w, const ThroughputProbe& p) {
  EndpointFields(w, p);
  w.Key("bytes"), w.Uint(p.bytes);
  w.Key("durationMs"), w.Uint(p.duration_ms);
  w.Key("bytesPerSecond");
  w.out += p.bytes_per_second ? ReportNumber(*p.bytes_per_second) : "null";
  w.out.push_back('}');
}

void Status(Writer& w, const MinerNodeStatus& s) {
  w.out.push_back('{');
  w.Key("reachability", true), w.OptText(s.reachability);
  w.Key("serving"), w.OptBool(s.serving);
  w.Key("peerId"), w.OptText(s.peer_id);
  w.Key("peerAddrs"), w.TextList(s.peer_addrs);
  w.Key("diskFreeBytes"), w.OptUint(s.disk_free_bytes);
  w.Key("diskReserveBytes"), w.OptUint(s.disk_reserve_bytes);
  w.Key("diskLow"), w.OptBool(s.disk_low);
  w.Key("lastRelayOkUnix"), w.OptUint(s.last_relay_ok_unix);
  w.out.push_back('}');
}

void Metrics(Writer& w, const MinerMetrics& m) {
  w.out.push_back('{');
  w.Key("uploadsOk", true), w.OptUint(m.uploads_ok);
  w.Key("uploadsError"), w.OptUint(m.uploads_error);
  w.Key("shardsServed"), w.OptUint(m.shards_served);
  w.Key("proofFailures"), w.OptUint(m.proof_failures);
  w.out.push_back('}');
}

void Miner(Writer& w, const MinerProbe& p) {
  w.out.push_back('{');
  w.Key("state", true), w.Text(p.state);
  w.Key("latencyMs"), w.OptUint(p.latency_ms);
  w.Key("target"), w.Text(p.target);
  w.Key("error"), w.OptText(p.error);
  w.Key("status");
  // An absent record becomes one null. An object whose fields are null means something else: the
  // record is there, but those values were not.
  p.status ? Status(w, *p.status) : w.Null();
  w.Key("metrics");
  p.metrics ? Metrics(w, *p.metrics) : w.Null();
  w.out.push_back('}');
}

}  // namespace

// Takes the digits and the exponent from std::to_chars and sets the point by hand. For 2097152 the
// scientific form is "2.097152e+06": the digits are "2097152", the exponent is 6, the point goes
// after 7 digits, and the result is "2097152.0".
std::string ReportNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest round-trip digits and exponent, from the scientific form "d.ddde[+-]x".
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back to the same
  // double. That is at most 24 characters (sign, 17 digits, point, "e-308"), well within the
  // buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string sign;
  if (sci.starts_with("-")) {
    sign = "-";
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi accepts the sign and the leading zero that to_chars writes: "+06" gives 6 and "-07" gives
  // -7.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const double magnitude = std::fabs(value);
  // Zero is below 1e-5 but must not take this branch, where it would print as "0e0"; the fixed
  // form gives "0.0".
  if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-5)) {
    std::string mantissa = digits.substr(0, 1);
    // A single digit gets no point: 1e16 stays "1e16", while digits "15" with exponent -7 give
    // "1.5e-7".
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return sign + mantissa + "e" + std::to_string(exponent);
  }
  // Fixed form: the point goes `exponent + 1` digits in.
  const int point = exponent + 1;
  std::string fixed;
  if (point <= 0) {
    // 0.00012 has digits "12" and exponent -4, so point is -3 and three zeros go in: "0.00012".
    fixed = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 1500 has digits "15" and point 4, so two zeros fill up the whole part: "1500.0".
    fixed = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 12.5 has digits "125" and point 2, which splits them into "12" and "5".
    fixed = digits.substr(0, static_cast<size_t>(point)) + "." +
            digits.substr(static_cast<size_t>(point));
  }
  return sign + fixed;
}

std::string WriteDiagnosticsJson(const NetworkDiagnostics& r) {
  Writer w;
  w.out.push_back('{');
  w.Key("checkedAt", true), w.Uint(r.checked_at);
  // The lambdas capture the writer by reference, so the elements land in the same string, between
  // the brackets that List writes.
  w.Key("interfaces"), w.List(r.interfaces, [&w](const auto& i) { Interface(w, i); });
  w.Key("defaultInterface"), w.OptText(r.default_interface);
  w.Key("dns"), w.List(r.dns, [&w](const auto& d) { Dns(w, d); });
  w.Key("gateway"), Endpoint(w, r.gateway);
  w.Key("chainRpc"), Endpoint(w, r.chain_rpc);
  w.Key("miner"), Miner(w, r.miner);
  w.Key("minerEndpoint"), Endpoint(w, r.miner_endpoint);
  w.Key("throughput"), Throughput(w, r.throughput);
  w.Key("proxyConfigured"), w.Bool(r.proxy_configured);
  w.Key("warnings"), w.TextList(r.warnings);
  w.out.push_back('}');
  return w.out;
}

}  // namespace zelk::desktop::network
