/*
 * Turns the raw mining settings into checked values or one error text. ValidateMiningConfig trims
 * and tests the text fields first and collects their messages, then reads the capacity, whose
 * failure returns at once, and last the stake. The helpers handle the two fields that may be a
 * number or text, and the comma-separated peers.
 */
#include "clients/desktop/src/mining/config/validate_config.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "clients/desktop/src/mining/config/mining_config.h"
#include "clients/desktop/src/mining/config/value_rules.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::mining {
namespace {

// False for empty text, which is what refuses "1.", ".5" and a lone "+".
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The capacity in bytes, or nullopt for a value of a refused kind or range.
std::optional<uint64_t> ReadCapacity(const nlohmann::json& config) {
  if (!config.is_object()) return 0;
  auto it = config.find("capacity");
  if (it == config.end() || it->is_null()) return 0;
  uint64_t value = 0;
  // Must come before the signed test: the JSON library reports unsigned numbers as integers too,
  // and a value above INT64_MAX would not survive int64_t.
  if (it->is_number_unsigned()) {
    value = it->get<uint64_t>();
  } else if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v < 0) return std::nullopt;
    value = static_cast<uint64_t>(v);
  } else if (it->is_string()) {
    std::string_view s = it->get_ref<const std::string&>();
    if (s.empty()) return 0;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!AllDigits(s)) return std::nullopt;
    for (char c : s) {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      // Tests for overflow before multiplying. With value 1844674407370955161 a digit 5 still fits
      // and gives UINT64_MAX, while a digit 6 lowers the bound to 1844674407370955160 and is
      // refused.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  } else {
    return std::nullopt;
  }
  if (value > kMaxCapacityBytes) return std::nullopt;
  return value;
}

// Going through the JSON text lets a number and a string share one path: 500 and "500" both give
// 500.
std::string StakeText(const nlohmann::json& config) {
  if (!config.is_object()) return "";
  auto it = config.find("stake");
  if (it == config.end()) return "";
  // The replace handler keeps invalid UTF-8 from throwing; the replacement character then fails
  // the digit check in StakeOk.
  std::string text = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

bool StakeOk(std::string_view stake) {
  const std::string_view t = core::TrimSpace(stake);
  if (t.empty()) return true;
  // Splits at the first dot, so in "1.2.3" the second dot falls into the fraction and fails as a
  // non-digit.
  const size_t dot = t.find('.');
  if (dot == std::string_view::npos) return AllDigits(t);
  const std::string_view fraction = t.substr(dot + 1);
  return AllDigits(t.substr(0, dot)) && AllDigits(fraction) && fraction.size() <= 18;
}

bool PeersOk(std::string_view peers) {
  size_t start = 0;
  for (;;) {
    const size_t comma = peers.find(',', start);
    // On the last piece comma is npos, and substr cuts the oversized length at the end of the
    // text.
    const std::string_view piece = peers.substr(start, comma - start);
    if (!IsMultiaddr(core::TrimSpace(piece))) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

core::Result<CheckedMiningConfig> ValidateMiningConfig(const nlohmann::json& config) {
  CheckedMiningConfig out;
  std::vector<std::string> messages;
  out.listen = std::string(core::TrimSpace(ConfigText(config, "addr")));
  if (!out.listen.empty() && !IsListenAddress(out.listen)) messages.push_back(kListenMessage);
  out.endpoint = std::string(core::TrimSpace(ConfigText(config, "endpoint")));
  if (!out.endpoint.empty() && !IsHttpUrl(out.endpoint)) messages.push_back(kEndpointMessage);
  out.p2p_listen = std::string(core::TrimSpace(ConfigText(config, "p2pListen")));
  if (!out.p2p_listen.empty() && !IsMultiaddr(out.p2p_listen)) {
    messages.push_back(kP2pListenMessage);
  }
  out.p2p_peers = std::string(core::TrimSpace(ConfigText(config, "p2pPeers")));
  if (!out.p2p_peers.empty() && !PeersOk(out.p2p_peers)) messages.push_back(kP2pPeersMessage);
  // Checked only; the result has no field for it.
  const std::string rpc(core::TrimSpace(ConfigText(config, "chainRpc")));
  if (!rpc.empty() && !IsHttpUrl(rpc)) messages.push_back(kChainRpcMessage);

  const std::optional<uint64_t> capacity = ReadCapacity(config);
  // Returns before the collected messages are looked at, so they are dropped.
  if (!capacity) return core::Fail(kCapacityMessage);
  out.capacity = *capacity;

  out.stake = StakeText(config);
  if (!StakeOk(out.stake)) messages.push_back(kStakeMessage);

  if (!messages.empty()) {
    std::string text;
    for (const std::string& m : messages) {
      if (!text.empty()) text += "\n";
      text += m;
    }
    return core::Fail(text);
  }
  return out;
}

}  // namespace zelk::desktop::mining
