/*
 * Checks the rules for a miner's announced peer data. The address list is tested by itself first,
 * for its count and then for its entries, down to the exact error text. The reachability table
 * then puts key, id and addresses together: it starts from a miner that passes and spoils one part
 * at a time, so each false answer has a single cause.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "platform/core/hex.h"
#include "x/storage/types/peer/errors.h"
#include "x/storage/types/peer/peer_addrs.h"
#include "x/storage/types/peer/peer_reachable.h"
#include "platform/libp2p/peer/tests/peer_id_vectors.h"

namespace zelk::storage {
namespace {

// Eight is the largest list accepted, and an empty list passes too; that at least one address is
// needed is a rule of PeerReachable, not of this check.
TEST(ValidatePeerAddrsTest, CountLimit) {
  const std::vector<std::string> eight(8, "/ip4/203.0.113.7/tcp/4001");
  EXPECT_TRUE(ValidatePeerAddrs(eight).has_value());
  EXPECT_TRUE(ValidatePeerAddrs({}).has_value());
  // Nine fail on the count whatever they hold.
  for (const std::string& addr :
       {std::string("/ip4/203.0.113.7/tcp/4001"), std::string(""), std::string("not an address")}) {
    SCOPED_TRACE(addr);
    // Empty or malformed entries have errors of their own, so getting the same text for all three
    // fillings shows that the count is checked before any entry is read.
    auto st = ValidatePeerAddrs(std::vector<std::string>(9, addr));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "at most 8 peer addresses may be announced, got 9");
    EXPECT_TRUE(st.error().Is(KindOf(PeerReason::kTooManyPeerAddrs)));
  }
}

TEST(ValidatePeerAddrsTest, EachAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> addrs;
    std::string text;  // empty when the list passes
  };
  // The error quotes an address twice: as it was given, blanks included, and as the multiaddr
  // parser got it, trimmed. For "/" the second quote is empty, as the slash is dropped too. In the
  // last case "x" is reported and the empty entry after it is never reached.
  const Case cases[] = {
      {"one tcp address", {"/ip4/203.0.113.7/tcp/4001"}, ""},
      {"blanks around", {"  /ip4/203.0.113.7/tcp/4001\t"}, ""},
      {"private, loopback and relay pass",
       {"/ip4/10.0.0.1/tcp/1", "/ip4/127.0.0.1/tcp/1", "/ip6/::1/tcp/1", "/p2p-circuit",
        "/dns4/example.com/tcp/443/wss"},
       ""},
      {"second a blank",
       {"/ip4/203.0.113.7/tcp/4001", " "},
       "peer addresses must not be empty strings"},
      {"empty", {""}, "peer addresses must not be empty strings"},
      {"no leading slash",
       {" ip4/1.2.3.4/tcp/1 "},
       "peer address \" ip4/1.2.3.4/tcp/1 \": failed to parse multiaddr \"ip4/1.2.3.4/tcp/1\": "
       "must begin with /"},
      {"lone slash", {"/"}, "peer address \"/\": failed to parse multiaddr \"\": empty multiaddr"},
      {"unknown protocol",
       {"/ip4/1.2.3.4/foo/1"},
       "peer address \"/ip4/1.2.3.4/foo/1\": failed to parse multiaddr \"/ip4/1.2.3.4/foo/1\": "
       "unknown protocol foo"},
      {"first failing decides",
       {"/ip4/1.2.3.4/tcp/1", "x", ""},
       "peer address \"x\": failed to parse multiaddr \"x\": must begin with /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = ValidatePeerAddrs(c.addrs);
    // An empty expected text marks a list that must pass.
    if (c.text.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.text);
    }
  }
}

TEST(PeerReachableTest, Table) {
  const nlohmann::json& vectors = libp2p::peer_vectors::PeerIdVectors();
  ASSERT_FALSE(vectors.empty()) << "testing/vectors/multiformats.json has no peer_ids";
  const core::Bytes key = core::HexDecode(std::string(vectors[0]["compressed"])).value();
  const core::Bytes key65 = core::HexDecode(std::string(vectors[0]["uncompressed"])).value();
  const std::string id = vectors[0]["text"];
  const std::string other_key_id = vectors[1]["text"];
  // The same id with the case of one letter turned.
  std::string other_case = id;
  // Base58 is case-sensitive, so one turned letter no longer writes the same id. The loop stops
  // after the first letter; digits in front of it stay as they are.
  for (char& ch : other_case) {
    if (std::isalpha(static_cast<unsigned char>(ch))) {
      ch = std::islower(static_cast<unsigned char>(ch)) ? static_cast<char>(std::toupper(ch))
                                                        : static_cast<char>(std::tolower(ch));
      break;
    }
  }
  // An id without letters would leave the copy unchanged and make its case below test nothing.
  ASSERT_NE(other_case, id);

  const std::vector<std::string> one = {"/ip4/203.0.113.7/tcp/4001"};
  struct Case {
    const char* name;
    MinerPeerInfo miner;
    bool want;
  };
  // The announced id is trimmed and must then equal the one derived from the stored key, whether
  // that key has 33 or 65 bytes. A matching id is not enough: an empty address list fails here
  // although ValidatePeerAddrs accepts it, and one bad address or a ninth one fails the whole
  // miner.
  const Case cases[] = {
      {"right id, one address", {key, id, one}, true},
      {"blanks around the id", {key, "  " + id + "\n", one}, true},
      {"uncompressed stored key", {key65, id, one}, true},
      {"right id, no addresses", {key, id, {}}, false},
      {"empty id", {key, "", one}, false},
      {"blank id", {key, "   ", one}, false},
      {"one letter in another case", {key, other_case, one}, false},
      {"no key", {{}, id, one}, false},
      {"id of another key", {key, other_key_id, one}, false},
      {"bad address", {key, id, {"ip4/1.2.3.4"}}, false},
      {"nine addresses", {key, id, std::vector<std::string>(9, one[0])}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PeerReachable(c.miner), c.want);
  }
}

}  // namespace
}  // namespace zelk::storage
