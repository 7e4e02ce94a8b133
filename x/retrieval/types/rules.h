// The retrieval module's rules on its records: node ids, endpoints, node statuses, the checks of
// a node, the parameter set, a probe and the whole genesis state, the default parameters and
// the filling of unset probe parameters. Every rule reads the record it is given, changes
// nothing and returns the first rule that fails as a plain error (no codespace).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "platform/proto/bigint_field.h"
#include "proto/zelk/retrieval/v1/genesis.zpb.h"
#include "proto/zelk/retrieval/v1/node.zpb.h"
#include "proto/zelk/retrieval/v1/params.zpb.h"
#include "proto/zelk/retrieval/v1/probe.zpb.h"

namespace zelk::retrieval {

inline constexpr std::string_view kStatusActive = "active";
inline constexpr std::string_view kStatusSuspended = "suspended";
inline constexpr std::string_view kStatusUnbonding = "unbonding";

inline constexpr size_t kMaxNodeIdLength = 64;
inline constexpr size_t kMaxEndpointBytes = 512;
inline constexpr uint32_t kMaxProbeSamples = 8;
inline constexpr uint32_t kMaxNodesPerOperatorCap = 1000;
inline constexpr uint32_t kMaxLatencyBps = 10000;
inline constexpr size_t kMaxAnswererGrantsPerOperator = 32;

// "node id must be 1-64 characters of [A-Za-z0-9._-]".
core::Status ValidateNodeID(std::string_view id);

// In this order: "endpoint must not have surrounding whitespace", "endpoint is required",
// "endpoint exceeds 512 bytes", "endpoint: %w" (the URL parser's error), and "endpoint must be
// an absolute http(s) URL without credentials, query, or fragment" for another scheme, an
// empty host part, user information (an "@" alone counts), a query, a fragment or an opaque
// part. Path and port are free.
core::Status ValidateEndpoint(std::string_view endpoint);

// True for "active", "suspended" and "unbonding" exactly.
bool ValidNodeStatus(std::string_view status);

// The node against a minimum stake, which only an active node consults (see rules.cc for the
// order of the checks and their texts).
core::Status Validate(const v1::RetrievalNode& node, const proto::BigIntField& min_stake);

// 10^24 wei (1,000,000 OST), new on every call.
core::BigInt DefaultMinStake();
// 0 wei, new on every call.
core::BigInt DefaultOperatorBond();
v1::Params DefaultParams();

// The parameter set's rules, each text beginning "retrieval: ".
core::Status Validate(const v1::Params& params);
// A copy whose unset (0) probe window, deadline, probes per window, probes per node window,
// sample count and nodes per operator take their defaults; each is filled on its own, so the
// result may still fail Validate.
v1::Params WithProbeDefaults(const v1::Params& params);
// operator_bond_wei, or zero when unset.
core::BigInt OperatorBond(const v1::Params& params);

core::Status Validate(const v1::Probe& probe);
// sample_count, or 1 when it is 0.
int64_t SamplesOrDefault(const v1::Probe& probe);

// Accepts every reward state.
core::Status Validate(const v1::RewardState& state);

// The parameters, the node count, each node against the parameters' min_stake (wrapped as
// "node %q: %w") and its id's uniqueness, each probe and its id's uniqueness, the window cursor
// when probes exist, and the answerer grants (valid addresses, no self grant, no duplicate
// pair, at most 32 per operator). References between records are not checked.
core::Status Validate(const v1::GenesisState& genesis);

}  // namespace zelk::retrieval
