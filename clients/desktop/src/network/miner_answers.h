// Readers of the local miner's two answers, which are outside bytes like any other.
//
// /status: one JSON object; the keys read are
//   "reachability" string, "serving" bool, "peer_id" string, "peer_addrs" array (its strings),
//   "disk_free_bytes", "disk_reserve_bytes", "last_relay_ok_unix" integers 0..2^64-1 written
//   without fraction or exponent, "disk_low" bool.
//   A value of another type leaves its field absent; other keys are ignored.
// /metrics: Prometheus text, one sample a line:
//   name["{" labels "}"] WS value [WS timestamp]
//   of which zelk_miner_/ostrel_miner_ proof_failures_total, shards_served_total and
//   uploads_total{result="ok"|"error"} are read.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "clients/desktop/src/network/probe_records.h"

namespace zelk::desktop::network {

// The status in `body`; the error class "parse" for a body that is not one JSON object, and
// "unsupported" for an object that holds none of the keys in a usable form.
std::expected<MinerNodeStatus, std::string_view> ReadMinerStatus(std::string_view body);

// The counters in `text`; nothing when the text is not UTF-8 or no line sets a counter.
std::optional<MinerMetrics> ReadMinerMetrics(std::string_view text);

}  // namespace zelk::desktop::network
