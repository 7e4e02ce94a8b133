// The retrieval rules: node ids, endpoints, nodes, parameters, probes and genesis states, with
// their exact texts and the order in which the checks run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/encoding/account_address.h"
#include "x/retrieval/types/errors.h"
#include "x/retrieval/types/rules.h"

namespace zelk::retrieval {
namespace {

// Bech32 spellings of the addresses 0x01 * 20 and 0x02 * 20 (an independent Python bech32).
constexpr std::string_view kOperator = "cosmos1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du";
constexpr std::string_view kOther = "cosmos1qgpqyqszqgpqyqszqgpqyqszqgpqyqszrh8mx2";
// The same address bytes as kOperator under another prefix. The data characters match and the
// ending differs, because a bech32 checksum covers the prefix too.
constexpr std::string_view kOtherPrefix = "osmo1qyqszqgpqyqszqgpqyqszqgpqyqszqgp6gjwmw";

// Turns success into an empty string, so one comparison in each loop checks both the outcome and
// the exact text.
std::string TextOf(const core::Status& s) { return s ? std::string() : s.error().Text(); }

struct TextCase {
  std::string name;
  std::string input;
  std::string error;  // "" when the text passes
};

TEST(RetrievalRulesTest, NodeIds) {
  const std::string bad = "node id must be 1-64 characters of [A-Za-z0-9._-]";
  // The limit is inclusive: 64 characters pass and 65 do not. The non-ASCII literal is split in
  // two because d and e are hex digits and would otherwise be read as part of the \xb6 escape.
  const std::vector<TextCase> cases = {
      {"64 characters", std::string(64, 'a'), ""},
      {"every allowed kind", "Az09._-", ""},
      {"65 characters", std::string(65, 'a'), bad},
      {"empty", "", bad},
      {"blank", "node 1", bad},
      {"non-ASCII letter", "n\xc3\xb6" "de", bad},
      {"slash", "a/b", bad},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOf(ValidateNodeID(c.input)), c.error);
  }
}

TEST(RetrievalRulesTest, Endpoints) {
  // Shared by the rows that parse as a URL but have a form that is not accepted. Rows that fail to
  // parse expect the parser's own text instead.
  const std::string absolute =
      "endpoint must be an absolute http(s) URL without credentials, query, or fragment";
  // "https://" and a path filling the text to exactly n bytes.
  auto of_length = [](size_t n) { return "https://a.example/" + std::string(n - 18, 'p'); };
  const std::vector<TextCase> cases = {
      {"plain https", "https://node.example", ""},
      {"scheme in capitals", "HTTP://node.example/", ""},
      {"port and path", "http://node.example:8080/a/b", ""},
      {"bare question mark", "http://node.example/?", ""},
      {"bare hash", "http://node.example/#", ""},
      {"port without host name", "http://:8080", ""},
      {"512 bytes", of_length(512), ""},
      {"trailing blank", "https://node.example ", "endpoint must not have surrounding whitespace"},
      {"trailing newline", "https://node.example\n",
       "endpoint must not have surrounding whitespace"},
      {"leading no-break space", "\xc2\xa0https://node.example",
       "endpoint must not have surrounding whitespace"},
      {"empty", "", "endpoint is required"},
      {"513 bytes", of_length(513), "endpoint exceeds 512 bytes"},
      {"ftp", "ftp://node.example", absolute},
      {"user name", "https://user@node.example", absolute},
      {"at sign alone", "https://@node.example", absolute},
      {"user and password", "https://u:p@node.example", absolute},
      {"query", "https://node.example/?a=1", absolute},
      {"fragment", "https://node.example/#top", absolute},
      {"opaque", "http:node.example", absolute},
      {"no host", "http:///path", absolute},
      {"no scheme", "//node.example", absolute},
      {"control byte", "http://node.example/a\x7f",
       "endpoint: parse \"http://node.example/a\\x7f\": net/url: invalid control character in "
       "URL"},
      {"missing scheme", ":foo", "endpoint: parse \":foo\": missing protocol scheme"},
      {"bad port", "http://node.example:80a",
       "endpoint: parse \"http://node.example:80a\": invalid host or port "
       "\"node.example:80a\""},
      {"bad path escape", "http://node.example/%zz",
       "endpoint: parse \"http://node.example/%zz\": invalid URL escape in path"},
      {"bad fragment escape", "http://node.example/#%zz",
       "endpoint: parse \"http://node.example/#%zz\": invalid URL escape in fragment"},
      {"colon in first segment", "1a:b",
       "endpoint: parse \"1a:b\": first path segment in URL cannot contain colon"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A parse failure reads "endpoint: " followed by the parser's message, which quotes the input
    // with unprintable bytes escaped: the byte 0x7f appears as \x7f.
    EXPECT_EQ(TextOf(ValidateEndpoint(c.input)), c.error);
  }
  // The parser's error stays reachable as the cause.
  auto s = ValidateEndpoint(":foo");
  // Stops the test before error() is used on a successful status; the next assertion does the same
  // for a null cause.
  ASSERT_FALSE(s.has_value());
  ASSERT_NE(s.error().Cause(), nullptr);
  // The cause has the parser's text without the "endpoint: " prefix that the outer error adds.
  EXPECT_EQ(s.error().Cause()->Text(), "parse \":foo\": missing protocol scheme");
}

// A node that passes against a minimum of 1000, with its stake exactly on that limit, so each row
// below can break one rule at a time. UnbondingEndUnix is left at its default of 0, which means no
// unbonding end.
v1::RetrievalNode ActiveNode() {
  v1::RetrievalNode n;
  n.NodeId = "node-1";
  n.Operator = std::string(kOperator);
  n.Endpoint = "https://node.example";
  n.Stake = core::BigInt(1000);
  n.Status = "active";
  n.RegisteredAtUnix = 1700000000;
  n.TotalSlashed = core::BigInt(0);
  return n;
}

// One row: change is applied to a fresh ActiveNode, which is then validated against min_stake. An
// empty BigIntField stands for a minimum that was never set.
struct NodeCase {
  std::string name;
  std::function<void(v1::RetrievalNode&)> change;
  proto::BigIntField min_stake;
  std::string error;
};

TEST(RetrievalRulesTest, Nodes) {
  const proto::BigIntField min(core::BigInt(1000));
  // Rows with two faults fix the order of the checks, because validation returns the first error
  // it meets.
  const std::vector<NodeCase> cases = {
      {"active at min_stake", [](auto&) {}, min, ""},
      {"active one wei short", [](auto& n) { n.Stake = core::BigInt(999); }, min,
       "active node stake 999 is below min_stake 1000"},
      {"suspended with stake 0",
       [](auto& n) {
         // Stake 0 passes under a minimum of 1000, since a suspended node is not held to the
         // minimum.
         n.Status = "suspended";
         n.Stake = core::BigInt(0);
       },
       min, ""},
      {"unbonding checked against no minimum",
       [](auto& n) {
         // The minimum is left unset on purpose. An active node fails on that with "min_stake must
         // be positive", so passing here shows that an unbonding node's minimum is not consulted.
         // The end time 5 lies far before the registration time 1700000000, so the two are not
         // compared either.
         n.Status = "unbonding";
         n.Stake = core::BigInt(1);
         n.UnbondingEndUnix = 5;
       },
       proto::BigIntField(), ""},
      {"active against unset minimum", [](auto&) {}, proto::BigIntField(),
       "min_stake must be positive"},
      {"active against zero minimum", [](auto&) {}, proto::BigIntField(core::BigInt(0)),
       "min_stake must be positive"},
      {"bad id", [](auto& n) { n.NodeId = ""; }, min,
       "node id must be 1-64 characters of [A-Za-z0-9._-]"},
      {"operator in capitals",
       [](auto& n) {
         std::string up(kOperator);
         // Bech32 permits a spelling entirely in capitals, so this is still the same address; it
         // is refused for not being the canonical lower-case form. The cast matters because
         // toupper is undefined for negative char values.
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         n.Operator = up;
       },
       min, "operator must be a canonical bech32 account address"},
      {"operator of another prefix", [](auto& n) { n.Operator = std::string(kOtherPrefix); },
       min, "operator must be a canonical bech32 account address"},
      {"endpoint", [](auto& n) { n.Endpoint = ""; }, min, "endpoint is required"},
      {"negative stake before unknown status",
       [](auto& n) {
         // Both the stake and the status are wrong, and the stake's text is expected, so the stake
         // is checked first.
         n.Stake = core::BigInt(-1);
         n.Status = "gone";
       },
       min, "stake must not be negative"},
      {"unset stake", [](auto& n) { n.Stake.reset(); }, min, "stake must not be negative"},
      {"Active in capitals", [](auto& n) { n.Status = "Active"; }, min,
       "unknown status \"Active\""},
      {"registered at 0", [](auto& n) { n.RegisteredAtUnix = 0; }, min,
       "registered_at_unix must be positive"},
      {"unset total_slashed", [](auto& n) { n.TotalSlashed.reset(); }, min,
       "total_slashed must not be negative"},
      {"active with unbonding end", [](auto& n) { n.UnbondingEndUnix = 1; }, min,
       "active node must not carry an unbonding end"},
      {"suspended with unbonding end",
       [](auto& n) {
         // Without the unbonding end this node would be valid: an end time belongs to the
         // unbonding status, which in turn requires one.
         n.Status = "suspended";
         n.UnbondingEndUnix = 1;
       },
       min, "suspended node must not carry an unbonding end"},
      {"unbonding without end", [](auto& n) { n.Status = "unbonding"; }, min,
       "unbonding node needs unbonding_end_unix"},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one row's change cannot reach the next.
    v1::RetrievalNode n = ActiveNode();
    c.change(n);
    EXPECT_EQ(TextOf(Validate(n, c.min_stake)), c.error);
  }
}

struct ParamsCase {
  std::string name;
  std::function<void(v1::Params&)> change;
  std::string error;
};

TEST(RetrievalRulesTest, Params) {
  // Rows name just the field they change and rely on the defaults for the rest. A deadline of 3600
  // fails because the default window is 3600 and the upper bound is exclusive; 64 probes per node
  // pass because the default per window is 64 and that bound is inclusive.
  const std::vector<ParamsCase> cases = {
      {"defaults", [](auto&) {}, ""},
      {"unset min_stake first",
       [](auto& p) {
         // Three fields are wrong at once and a single error comes back, the one for min_stake, so
         // errors are not collected.
         p.MinStake.reset();
         p.MaxNodes = 0;
         p.ProbeSampleCount = 0;
       },
       "retrieval: min_stake must be positive"},
      {"zero min_stake", [](auto& p) { p.MinStake = core::BigInt(0); },
       "retrieval: min_stake must be positive"},
      {"unbonding period", [](auto& p) { p.UnbondingPeriodSeconds = 0; },
       "retrieval: unbonding_period_seconds must be positive"},
      {"max nodes", [](auto& p) { p.MaxNodes = 0; }, "retrieval: max_nodes must be positive"},
      {"window", [](auto& p) { p.ProbeWindowSeconds = 0; },
       "retrieval: probe_window_seconds must be positive"},
      {"deadline equal to window", [](auto& p) { p.ProbeDeadlineSeconds = 3600; },
       "retrieval: probe_deadline_seconds must be in (0, probe_window_seconds)"},
      {"deadline 0", [](auto& p) { p.ProbeDeadlineSeconds = 0; },
       "retrieval: probe_deadline_seconds must be in (0, probe_window_seconds)"},
      {"probes per window", [](auto& p) { p.ProbesPerWindow = 0; },
       "retrieval: probes_per_window must be positive"},
      {"per node equal to per window", [](auto& p) { p.ProbesPerNodeWindow = 64; }, ""},
      {"per node above per window", [](auto& p) { p.ProbesPerNodeWindow = 65; },
       "retrieval: probes_per_node_window must be in [1, probes_per_window]"},
      {"1000 nodes per operator", [](auto& p) { p.MaxNodesPerOperator = 1000; }, ""},
      {"1001 nodes per operator", [](auto& p) { p.MaxNodesPerOperator = 1001; },
       "retrieval: max_nodes_per_operator must be in [1, 1000]"},
      {"unset operator bond", [](auto& p) { p.OperatorBondWei.reset(); }, ""},
      {"negative operator bond", [](auto& p) { p.OperatorBondWei = core::BigInt(-1); },
       "retrieval: operator_bond_wei must not be negative"},
      {"9 samples", [](auto& p) { p.ProbeSampleCount = 9; },
       "retrieval: probe_sample_count must be in [1, 8]"},
      {"8 samples", [](auto& p) { p.ProbeSampleCount = 8; }, ""},
  };
  for (const ParamsCase& c : cases) {
    SCOPED_TRACE(c.name);
    v1::Params p = DefaultParams();
    c.change(p);
    EXPECT_EQ(TextOf(Validate(p)), c.error);
  }
}

TEST(RetrievalRulesTest, DefaultsAndProbeDefaults) {
  const v1::Params d = DefaultParams();
  // Compared as decimal text because the amount is far too large for a 64-bit integer.
  EXPECT_EQ(d.MinStake->str(), "1000000000000000000000000");
  // 604800 seconds are 7 days.
  EXPECT_EQ(d.UnbondingPeriodSeconds, 604800u);
  EXPECT_EQ(d.MaxNodes, 256u);
  EXPECT_EQ(d.OperatorBondWei->str(), "0");
  EXPECT_EQ(DefaultMinStake().str(), "1000000000000000000000000");
  EXPECT_EQ(DefaultOperatorBond().str(), "0");

  // Starting from empty parameters shows which fields are filled: the six below receive values,
  // while the minimum stake, the unbonding period, the node limit and the operator bond stay as
  // they were.
  const v1::Params filled = WithProbeDefaults(v1::Params{});
  EXPECT_EQ(filled.ProbeWindowSeconds, 3600u);
  EXPECT_EQ(filled.ProbeDeadlineSeconds, 120u);
  EXPECT_EQ(filled.ProbesPerWindow, 64u);
  EXPECT_EQ(filled.ProbesPerNodeWindow, 2u);
  EXPECT_EQ(filled.ProbeSampleCount, 1u);
  EXPECT_EQ(filled.MaxNodesPerOperator, 20u);
  EXPECT_FALSE(filled.MinStake.has_value());
  EXPECT_EQ(filled.UnbondingPeriodSeconds, 0u);
  EXPECT_EQ(filled.MaxNodes, 0u);
  EXPECT_FALSE(filled.OperatorBondWei.has_value());
  // Filling the probe fields does not make the parameters valid, since the minimum stake is still
  // unset.
  EXPECT_EQ(TextOf(Validate(filled)), "retrieval: min_stake must be positive");

  // Each field is filled on its own: a 60-second window gets the 120-second default deadline.
  v1::Params short_window = DefaultParams();
  short_window.ProbeWindowSeconds = 60;
  short_window.ProbeDeadlineSeconds = 0;
  // The window of 60 is not zero and is kept, so the filled deadline of 120 falls outside (0, 60).
  // Callers must validate after filling.
  EXPECT_EQ(TextOf(Validate(WithProbeDefaults(short_window))),
            "retrieval: probe_deadline_seconds must be in (0, probe_window_seconds)");

  // An unset bond reads as 0, which matches the validation row that accepts it.
  EXPECT_EQ(OperatorBond(v1::Params{}).str(), "0");
  v1::Params bonded;
  bonded.OperatorBondWei = core::BigInt(7);
  EXPECT_EQ(OperatorBond(bonded).str(), "7");
}

// An unanswered probe that passes every check. Its times, issued at 100 and due by 220, are what
// the boundary rows below are built on: 99 and 221 fall just outside, 100 and 220 are still
// allowed.
v1::Probe ValidProbe(std::string id = "p1") {
  v1::Probe p;
  p.ProbeId = std::move(id);
  p.Window = 3;
  p.NodeId = "node-1";
  p.IntentId = "intent";
  p.ShardHash = "aa";
  p.ShardSize = 1024;
  p.SectorCommitment = "aa";
  p.LeafSize = 256;
  p.IssuedUnix = 100;
  p.DeadlineUnix = 220;
  return p;
}

struct ProbeCase {
  std::string name;
  std::function<void(v1::Probe&)> change;
  std::string error;
};

TEST(RetrievalRulesTest, Probes) {
  // Builds a change that marks the probe answered at t. The inner lambda copies t because it is
  // called after answered_at has returned.
  auto answered_at = [](int64_t t) {
    return [t](v1::Probe& p) {
      p.Answered = true;
      p.AnsweredUnix = t;
    };
  };
  // Errors start with the quoted probe id, except when the id itself is missing. The last row
  // leaves the node empty just to trigger an error, so that the escaping of a quote inside the id
  // can be seen.
  const std::vector<ProbeCase> cases = {
      {"valid", [](auto&) {}, ""},
      {"answered at issue time", answered_at(100), ""},
      {"answered at deadline", answered_at(220), ""},
      {"answered before issue", answered_at(99), "probe \"p1\": answer time is outside its window"},
      {"answered after deadline", answered_at(221),
       "probe \"p1\": answer time is outside its window"},
      {"latency 10000",
       [&](auto& p) {
         // The probe must be marked answered first, because the latency limit is not applied to an
         // unanswered one. 10000 is the highest value allowed.
         answered_at(150)(p);
         p.LatencyBps = 10000;
       },
       ""},
      {"latency 10001",
       [&](auto& p) {
         answered_at(150)(p);
         p.LatencyBps = 10001;
       },
       "probe \"p1\": latency weight exceeds 10000"},
      {"unanswered with latency 20000 and odd answer time",
       [](auto& p) {
         // Both values would be refused on an answered probe. They pass because Answered is false,
         // and then neither is looked at.
         p.LatencyBps = 20000;
         p.AnsweredUnix = -5;
       },
       ""},
      {"no id", [](auto& p) { p.ProbeId = ""; }, "probe id is required"},
      {"no node", [](auto& p) { p.NodeId = ""; }, "probe \"p1\": node and intent are required"},
      {"no intent", [](auto& p) { p.IntentId = ""; },
       "probe \"p1\": node and intent are required"},
      {"no shard hash", [](auto& p) { p.ShardHash = ""; },
       "probe \"p1\": shard commitment is incomplete"},
      {"no commitment", [](auto& p) { p.SectorCommitment = ""; },
       "probe \"p1\": shard commitment is incomplete"},
      {"no size", [](auto& p) { p.ShardSize = 0; },
       "probe \"p1\": shard commitment is incomplete"},
      {"leaf size 0", [](auto& p) { p.LeafSize = 0; },
       "probe \"p1\": leaf coordinates are invalid"},
      {"negative leaf index", [](auto& p) { p.LeafIndex = -1; },
       "probe \"p1\": leaf coordinates are invalid"},
      {"8 samples", [](auto& p) { p.SampleCount = 8; }, ""},
      {"9 samples", [](auto& p) { p.SampleCount = 9; }, "probe \"p1\": sample count 9 exceeds 8"},
      {"deadline at issue time", [](auto& p) { p.DeadlineUnix = 100; },
       "probe \"p1\": deadline must be after issue time"},
      {"id quoted with escapes", [](auto& p) { p.ProbeId = "a\"b"; p.NodeId = ""; },
       "probe \"a\\\"b\": node and intent are required"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    v1::Probe p = ValidProbe();
    c.change(p);
    EXPECT_EQ(TextOf(Validate(p)), c.error);
  }
  // A sample count of 0 means unset and is read as 1, which is why a probe without a count also
  // validates. A set count is returned unchanged.
  v1::Probe p;
  EXPECT_EQ(SamplesOrDefault(p), 1);
  p.SampleCount = 5;
  EXPECT_EQ(SamplesOrDefault(p), 5);
  EXPECT_TRUE(Validate(v1::RewardState{}).has_value());
}

// An address with every byte equal to fill, so different fills give different accounts. Fill 1
// would be kOperator itself.
std::string Account(uint8_t fill) {
  encoding::AccountAddress a;
  a.fill(fill);
  return encoding::AccountAddressToBech32(a);
}

// Fills in the two texts without checking them, so that rows can also build invalid grants.
v1::ProbeAnswererGrant Grant(std::string_view op, std::string_view answerer) {
  v1::ProbeAnswererGrant g;
  g.Operator = std::string(op);
  g.Answerer = std::string(answerer);
  return g;
}

struct GenesisCase {
  std::string name;
  std::function<void(v1::GenesisState&)> change;
  std::string error;
};

TEST(RetrievalRulesTest, Genesis) {
  auto node = [](std::string id) {
    v1::RetrievalNode n = ActiveNode();
    n.NodeId = std::move(id);
    // ActiveNode's stake of 1000 is far below the default minimum that genesis validation uses, so
    // without this line every row with nodes would fail on stake.
    n.Stake = DefaultMinStake();
    return n;
  };
  // Errors reach the caller in different forms: those of nodes gain a prefix with the node's id,
  // while those of parameters and probes come through unchanged. Grants are compared as operator
  // and answerer pairs, so one operator may authorize several accounts but not the same one twice,
  // nor itself.
  const std::vector<GenesisCase> cases = {
      {"defaults and empty lists", [](auto&) {}, ""},
      {"probe without window cursor", [](auto& g) { g.Probes.push_back(ValidProbe()); },
       "probes are present without a window cursor"},
      {"probe with cursor naming an unknown node",
       [](auto& g) {
         // The state has no nodes, yet the probe names "node-1": validation does not require a
         // probe's node to be present.
         g.Probes.push_back(ValidProbe());
         g.RewardState.LastWindow = 3;
       },
       ""},
      {"params first",
       [](auto& g) {
         // The probe without a cursor would be an error too, so the expected text places the
         // parameters before the probes.
         g.Params.MaxNodes = 0;
         g.Probes.push_back(ValidProbe());
       },
       "retrieval: max_nodes must be positive"},
      {"exactly max_nodes",
       [&](auto& g) {
         g.Params.MaxNodes = 2;
         g.Nodes = {node("a"), node("b")};
       },
       ""},
      {"one above max_nodes, before any node check",
       [&](auto& g) {
         // The third node's empty id is invalid in itself, but the count is what gets reported: 3
         // nodes against a limit of 2.
         g.Params.MaxNodes = 2;
         g.Nodes = {node("a"), node("b"), node("")};
       },
       "genesis holds 3 nodes, above max_nodes 2"},
      {"node error wrapped",
       [&](auto& g) {
         g.Nodes = {node("a")};
         g.Nodes[0].Stake = core::BigInt(5);
       },
       "node \"a\": active node stake 5 is below min_stake 1000000000000000000000000"},
      {"duplicate node", [&](auto& g) { g.Nodes = {node("a"), node("a")}; },
       "duplicate node id \"a\""},
      {"invalid duplicate gives the node's error",
       [&](auto& g) {
         // The second node is both a duplicate and invalid. Its own fault is reported, so each
         // node is validated before its id is compared with earlier ones.
         g.Nodes = {node("a"), node("a")};
         g.Nodes[1].Status = "x";
       },
       "node \"a\": unknown status \"x\""},
      {"probe error unwrapped",
       [](auto& g) {
         // The window cursor is missing as well, so this row also shows that a probe's own fault
         // is reported ahead of the cursor.
         g.Probes.push_back(ValidProbe());
         g.Probes[0].LeafSize = 0;
       },
       "probe \"p1\": leaf coordinates are invalid"},
      {"duplicate probe",
       [](auto& g) {
         g.Probes = {ValidProbe(), ValidProbe()};
         // Sets the cursor, so that the repeated id is the remaining fault.
         g.RewardState.LastWindow = 1;
       },
       "duplicate probe id \"p1\""},
      {"grant to itself",
       [](auto& g) { g.ProbeAnswererGrants = {Grant(kOperator, kOperator)}; },
       "probe answerer grant: operator " + std::string(kOperator) + " cannot authorize itself"},
      {"same pair twice",
       [](auto& g) { g.ProbeAnswererGrants = {Grant(kOperator, kOther), Grant(kOperator, kOther)}; },
       "duplicate probe answerer grant " + std::string(kOperator) + " -> " + std::string(kOther)},
      {"invalid operator",
       [](auto& g) { g.ProbeAnswererGrants = {Grant("", kOther)}; },
       "probe answerer grant: invalid operator \"\": empty address string is not allowed"},
      {"invalid answerer",
       [](auto& g) { g.ProbeAnswererGrants = {Grant(kOperator, kOtherPrefix)}; },
       "probe answerer grant: invalid answerer \"" + std::string(kOtherPrefix) +
           "\": invalid Bech32 prefix; expected cosmos, got osmo"},
      {"32 grants of one operator",
       [](auto& g) {
         // The fills run from 10 to 41, giving 32 different answerers, none of them the operator's
         // own address. Neither the duplicate nor the self-grant rule can then interfere with the
         // limit.
         for (int i = 0; i < 32; ++i) {
           g.ProbeAnswererGrants.push_back(Grant(kOperator, Account(static_cast<uint8_t>(10 + i))));
         }
       },
       ""},
      {"33 grants of one operator",
       [](auto& g) {
         // One more answerer, with fill 42, passes the limit of 32, which is counted for each
         // operator.
         for (int i = 0; i < 33; ++i) {
           g.ProbeAnswererGrants.push_back(Grant(kOperator, Account(static_cast<uint8_t>(10 + i))));
         }
       },
       "operator " + std::string(kOperator) + " has more than 32 probe answerer grants"},
  };
  for (const GenesisCase& c : cases) {
    SCOPED_TRACE(c.name);
    v1::GenesisState g;
    // Zeroed parameters would fail first and hide what a row is about.
    g.Params = DefaultParams();
    c.change(g);
    EXPECT_EQ(TextOf(Validate(g)), c.error);
  }
}

TEST(RetrievalRulesTest, RegisteredErrors) {
  // The table's codes and texts in order, with no entry for 1308. Callers tell these errors apart
  // by code, so both columns are compared exactly.
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {1301, "invalid request"},
      {1302, "unauthorized"},
      {1303, "retrieval node not found"},
      {1304, "retrieval node already exists"},
      {1305, "stake is below the minimum"},
      {1306, "retrieval node is in the wrong state"},
      {1307, "retrieval probe not found"},
      {1309, "free retrieval quota exhausted for this window"},
      {1310, "too many fee-free retrieval transactions pending for this account"},
  };
  // Must stop the test on a mismatch, since the loop below uses one index for both tables.
  ASSERT_EQ(ErrorTable().size(), want.size());
  // A registry local to the test, so the first registration starts from empty and the refusal at
  // the end comes from the repeated codes alone.
  chain::ErrorRegistry registry;
  ASSERT_TRUE(RegisterErrors(registry).has_value());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].second);
    EXPECT_EQ(ErrorTable()[i].code, want[i].first);
    const core::Error e = RetrievalError(want[i].first);
    EXPECT_EQ(e.Text(), want[i].second);
    // Compares the kind, which is the module name and the code together, and not the text.
    EXPECT_TRUE(e.Is(core::ErrorKind{"retrieval", want[i].first}));
  }
  // A second registration of the same codes is refused.
  EXPECT_FALSE(RegisterErrors(registry).has_value());
}

}  // namespace
}  // namespace zelk::retrieval
