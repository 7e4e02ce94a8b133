/*
 * Checks retrieval records against fixed limits and against each other, and supplies default
 * parameters. The checks build on one another: the genesis check runs the parameter check first,
 * then the node check with the minimum stake from those parameters, then the probe check, and last
 * looks at the answerer grants. A check stops at its first failure, so the order of the tests
 * decides which error a caller sees for a record that breaks several rules. No state is kept
 * between calls.
 */
#include "x/retrieval/types/rules.h"

#include <map>
#include <set>
#include <string>

#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "platform/encoding/bech32.h"
#include "platform/encoding/url_parts.h"

namespace zelk::retrieval {
namespace {

bool NodeIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Unset or below zero.
bool UnsetOrNegative(const proto::BigIntField& v) { return !v.has_value() || v->sign() < 0; }
bool UnsetOrNotPositive(const proto::BigIntField& v) { return !v.has_value() || v->sign() <= 0; }

// The address parses with the chain's prefix and its bech32 spelling is exactly `text`.
bool CanonicalAccount(std::string_view text) {
  // An uppercase address is valid bech32 but encodes back in lowercase, so it is refused here; one
  // account thus has one accepted spelling.
  auto bytes = encoding::AccountBytesFromBech32(text);
  if (!bytes) return false;
  auto again = encoding::ConvertAndEncode(encoding::kAccountPrefix, *bytes);
  return again && *again == text;
}

std::string ProbeText(const v1::Probe& p, std::string_view what) {
  return "probe " + core::Quote(p.ProbeId) + ": " + std::string(what);
}

}  // namespace

core::Status ValidateNodeID(std::string_view id) {
  bool ok = !id.empty() && id.size() <= kMaxNodeIdLength;
  // Tested byte by byte, so a non-ASCII letter fails on its first byte. Once ok is false, the rest
  // of the loop changes nothing.
  for (char c : id) ok = ok && NodeIdChar(c);
  if (!ok) return core::Fail("node id must be 1-64 characters of [A-Za-z0-9._-]");
  return {};
}

core::Status ValidateEndpoint(std::string_view endpoint) {
  // Comes before the empty check, so an endpoint of one space is reported for its whitespace and
  // not as missing.
  if (core::TrimSpace(endpoint) != endpoint) {
    return core::Fail("endpoint must not have surrounding whitespace");
  }
  if (endpoint.empty()) return core::Fail("endpoint is required");
  // Counts bytes: 512 pass and 513 fail.
  if (endpoint.size() > kMaxEndpointBytes) {
    return core::Fail("endpoint exceeds " + std::to_string(kMaxEndpointBytes) + " bytes");
  }
  auto url = encoding::ParseUrlParts(endpoint);
  if (!url) return core::Fail(core::Error::Wrap("endpoint", url.error()));
  const bool http = url->scheme == "http" || url->scheme == "https";
  if (!http || url->host.empty() || url->has_user || !url->query.empty() ||
      !url->fragment.empty() || !url->opaque.empty()) {
    return core::Fail(
        "endpoint must be an absolute http(s) URL without credentials, query, or fragment");
  }
  return {};
}

bool ValidNodeStatus(std::string_view status) {
  return status == kStatusActive || status == kStatusSuspended || status == kStatusUnbonding;
}

core::Status Validate(const v1::RetrievalNode& node, const proto::BigIntField& min_stake) {
  if (auto s = ValidateNodeID(node.NodeId); !s) return s;
  if (!CanonicalAccount(node.Operator)) {
    return core::Fail("operator must be a canonical bech32 account address");
  }
  if (auto s = ValidateEndpoint(node.Endpoint); !s) return s;
  // Also refuses an unset stake, which is what allows the plain dereference of node.Stake below.
  if (UnsetOrNegative(node.Stake)) return core::Fail("stake must not be negative");
  if (!ValidNodeStatus(node.Status)) return core::Fail("unknown status " + core::Quote(node.Status));
  if (node.RegisteredAtUnix <= 0) return core::Fail("registered_at_unix must be positive");
  if (UnsetOrNegative(node.TotalSlashed)) return core::Fail("total_slashed must not be negative");
  if (node.Status == kStatusActive) {
    // Checked only here, so a suspended or unbonding node passes whatever min_stake is, and may
    // hold a stake of 0.
    if (UnsetOrNotPositive(min_stake)) return core::Fail("min_stake must be positive");
    // A stake equal to the minimum is enough.
    if (*node.Stake < *min_stake) {
      return core::Fail("active node stake " + node.Stake->str() + " is below min_stake " +
                        min_stake->str());
    }
    if (node.UnbondingEndUnix != 0) {
      return core::Fail("active node must not carry an unbonding end");
    }
  } else if (node.Status == kStatusSuspended) {
    if (node.UnbondingEndUnix != 0) {
      return core::Fail("suspended node must not carry an unbonding end");
    }
  } else if (node.UnbondingEndUnix <= 0) {
    // Only an unbonding node reaches this branch, since ValidNodeStatus has already refused other
    // texts; its end must be above 0.
    return core::Fail("unbonding node needs unbonding_end_unix");
  }
  return {};
}

// 10^6 times 10^18 gives 10^24, far beyond 64 bits, so the product is formed in BigInt.
core::BigInt DefaultMinStake() { return core::BigInt(1000000) * core::BigInt("1000000000000000000"); }

core::BigInt DefaultOperatorBond() { return core::BigInt(0) * core::BigInt("1000000000000000000"); }

// The values satisfy Validate together: the deadline 120 is below the window 3600, 2 probes per
// node fit in 64 per window, 20 nodes per operator are within 1000, and 1 sample is within 8. Keep
// these relations when changing one of them. The unbonding period of 604800 seconds is 7 days.
v1::Params DefaultParams() {
  v1::Params p;
  p.MinStake = DefaultMinStake();
  p.UnbondingPeriodSeconds = 604800;
  p.MaxNodes = 256;
  p.ProbeWindowSeconds = 3600;
  p.ProbeDeadlineSeconds = 120;
  p.ProbesPerWindow = 64;
  p.ProbesPerNodeWindow = 2;
  p.ProbeSampleCount = 1;
  p.OperatorBondWei = DefaultOperatorBond();
  p.MaxNodesPerOperator = 20;
  return p;
}

core::Status Validate(const v1::Params& p) {
  if (UnsetOrNotPositive(p.MinStake)) return core::Fail("retrieval: min_stake must be positive");
  if (p.UnbondingPeriodSeconds == 0) {
    return core::Fail("retrieval: unbonding_period_seconds must be positive");
  }
  if (p.MaxNodes == 0) return core::Fail("retrieval: max_nodes must be positive");
  if (p.ProbeWindowSeconds == 0) return core::Fail("retrieval: probe_window_seconds must be positive");
  // The upper bound is exclusive: with a window of 3600 a deadline of 3599 passes and 3600 fails.
  if (p.ProbeDeadlineSeconds == 0 || p.ProbeDeadlineSeconds >= p.ProbeWindowSeconds) {
    return core::Fail("retrieval: probe_deadline_seconds must be in (0, probe_window_seconds)");
  }
  if (p.ProbesPerWindow == 0) return core::Fail("retrieval: probes_per_window must be positive");
  if (p.ProbesPerNodeWindow == 0 || p.ProbesPerNodeWindow > p.ProbesPerWindow) {
    return core::Fail("retrieval: probes_per_node_window must be in [1, probes_per_window]");
  }
  if (p.MaxNodesPerOperator == 0 || p.MaxNodesPerOperator > kMaxNodesPerOperatorCap) {
    return core::Fail("retrieval: max_nodes_per_operator must be in [1, " +
                      std::to_string(kMaxNodesPerOperatorCap) + "]");
  }
  // Unlike min_stake, the bond may be unset or 0; OperatorBond reads both as zero.
  if (p.OperatorBondWei.has_value() && p.OperatorBondWei->sign() < 0) {
    return core::Fail("retrieval: operator_bond_wei must not be negative");
  }
  if (p.ProbeSampleCount == 0 || p.ProbeSampleCount > kMaxProbeSamples) {
    return core::Fail("retrieval: probe_sample_count must be in [1, " +
                      std::to_string(kMaxProbeSamples) + "]");
  }
  return {};
}

// Filling can produce a set that Validate refuses: a window of 60 with an unset deadline gets 120,
// which is not below 60. An unset min_stake, unbonding period or max_nodes is left as it is, and
// Validate refuses those too.
v1::Params WithProbeDefaults(const v1::Params& params) {
  v1::Params p = params;
  const v1::Params d = DefaultParams();
  if (p.ProbeWindowSeconds == 0) p.ProbeWindowSeconds = d.ProbeWindowSeconds;
  if (p.ProbeDeadlineSeconds == 0) p.ProbeDeadlineSeconds = d.ProbeDeadlineSeconds;
  if (p.ProbesPerWindow == 0) p.ProbesPerWindow = d.ProbesPerWindow;
  if (p.ProbesPerNodeWindow == 0) p.ProbesPerNodeWindow = d.ProbesPerNodeWindow;
  if (p.ProbeSampleCount == 0) p.ProbeSampleCount = d.ProbeSampleCount;
  if (p.MaxNodesPerOperator == 0) p.MaxNodesPerOperator = d.MaxNodesPerOperator;
  return p;
}

core::BigInt OperatorBond(const v1::Params& params) {
  return params.OperatorBondWei.value_or(core::BigInt(0));
}

core::Status Validate(const v1::Probe& p) {
  // Tested first because the later messages quote the id through ProbeText.
  if (p.ProbeId.empty()) return core::Fail("probe id is required");
  if (p.NodeId.empty() || p.IntentId.empty()) {
    return core::Fail(ProbeText(p, "node and intent are required"));
  }
  if (p.ShardHash.empty() || p.SectorCommitment.empty() || p.ShardSize == 0) {
    return core::Fail(ProbeText(p, "shard commitment is incomplete"));
  }
  if (p.LeafSize <= 0 || p.LeafIndex < 0) {
    return core::Fail(ProbeText(p, "leaf coordinates are invalid"));
  }
  // 0 is allowed and counts as one sample in SamplesOrDefault.
  if (p.SampleCount > kMaxProbeSamples) {
    return core::Fail(ProbeText(p, "sample count " + std::to_string(p.SampleCount) + " exceeds " +
                                       std::to_string(kMaxProbeSamples)));
  }
  // Equal times fail too, so the deadline of a valid probe lies at least one second after its
  // issue.
  if (p.DeadlineUnix <= p.IssuedUnix) {
    return core::Fail(ProbeText(p, "deadline must be after issue time"));
  }
  if (p.Answered) {
    // Both ends are inclusive: an answer at the issue time or exactly at the deadline passes. For
    // an unanswered probe neither this time nor the latency is looked at.
    if (p.AnsweredUnix < p.IssuedUnix || p.AnsweredUnix > p.DeadlineUnix) {
      return core::Fail(ProbeText(p, "answer time is outside its window"));
    }
    if (p.LatencyBps > kMaxLatencyBps) {
      return core::Fail(ProbeText(p, "latency weight exceeds 10000"));
    }
  }
  return {};
}

int64_t SamplesOrDefault(const v1::Probe& probe) {
  return probe.SampleCount == 0 ? 1 : static_cast<int64_t>(probe.SampleCount);
}

core::Status Validate(const v1::RewardState&) { return {}; }

core::Status Validate(const v1::GenesisState& g) {
  // Must come first: the node checks below rely on a max_nodes and min_stake that have passed.
  if (auto s = Validate(g.Params); !s) return s;
  if (g.Nodes.size() > g.Params.MaxNodes) {
    return core::Fail("genesis holds " + std::to_string(g.Nodes.size()) +
                      " nodes, above max_nodes " + std::to_string(g.Params.MaxNodes));
  }
  // Views into the ids held by g, which stays unchanged and alive throughout the call, so no
  // copies are needed.
  std::set<std::string_view> node_ids;
  for (const v1::RetrievalNode& node : g.Nodes) {
    if (auto s = Validate(node, g.Params.MinStake); !s) {
      return core::Fail(core::Error::WrapText(
          "node " + core::Quote(node.NodeId) + ": " + s.error().Text(), s.error()));
    }
    if (!node_ids.insert(node.NodeId).second) {
      return core::Fail("duplicate node id " + core::Quote(node.NodeId));
    }
  }
  std::set<std::string_view> probe_ids;
  for (const v1::Probe& probe : g.Probes) {
    if (auto s = Validate(probe); !s) return s;
    if (!probe_ids.insert(probe.ProbeId).second) {
      return core::Fail("duplicate probe id " + core::Quote(probe.ProbeId));
    }
  }
  if (!g.Probes.empty() && g.RewardState.LastWindow == 0) {
    return core::Fail("probes are present without a window cursor");
  }
  // Owns its strings, unlike the id sets, because each key is joined from two addresses in a
  // temporary that a view would outlive.
  std::set<std::string> pairs;
  std::map<std::string_view, size_t> per_operator;
  for (const v1::ProbeAnswererGrant& grant : g.ProbeAnswererGrants) {
    if (auto a = encoding::AccountBytesFromBech32(grant.Operator); !a) {
      return core::Fail(core::Error::WrapText("probe answerer grant: invalid operator " +
                                                  core::Quote(grant.Operator) + ": " +
                                                  a.error().Text(),
                                              a.error()));
    }
    if (auto a = encoding::AccountBytesFromBech32(grant.Answerer); !a) {
      return core::Fail(core::Error::WrapText("probe answerer grant: invalid answerer " +
                                                  core::Quote(grant.Answerer) + ": " +
                                                  a.error().Text(),
                                              a.error()));
    }
    if (grant.Operator == grant.Answerer) {
      return core::Fail("probe answerer grant: operator " + grant.Operator +
                        " cannot authorize itself");
    }
    if (!pairs.insert(grant.Operator + "|" + grant.Answerer).second) {
      return core::Fail("duplicate probe answerer grant " + grant.Operator + " -> " +
                        grant.Answerer);
    }
    // A new operator starts from 0 and is counted before the comparison, so the 32nd grant passes
    // and the 33rd fails.
    if (++per_operator[grant.Operator] > kMaxAnswererGrantsPerOperator) {
      return core::Fail("operator " + grant.Operator + " has more than " +
                        std::to_string(kMaxAnswererGrantsPerOperator) + " probe answerer grants");
    }
  }
  return {};
}

}  // namespace zelk::retrieval
