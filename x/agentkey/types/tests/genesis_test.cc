// The check of an agent key genesis state.
#include "x/agentkey/types/genesis.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/private_key.h"
#include "x/agentkey/types/params.h"
#include "x/agentkey/types/public_key.h"

namespace zelk::agentkey {
namespace {

// The private key is the seed byte repeated 32 times, so a seed gives the same key on every call.
// The seed must not be 0, because zero is not a valid secp256k1 private key and the result is
// dereferenced directly. The returned text is the compressed form, 33 bytes or 66 digits.
std::string PublicHex(uint8_t seed) {
  auto priv = eth::PrivateKey::FromBytes(core::Bytes(32, seed));
  return core::HexEncode(priv->ToPublicKey().Compressed());
}

std::string MasterText() {
  encoding::AccountAddress a;
  a.fill(0x11);
  return encoding::AccountAddressToBech32(a);
}

// The address is derived from the public key because Validate derives it again and compares. A
// case that changes only one of the two gets the mismatch error.
v1::AgentKey Key(uint8_t seed) {
  v1::AgentKey k;
  k.PublicKey = PublicHex(seed);
  k.Address = *AddressFromPublicKey(k.PublicKey);
  k.Master = MasterText();
  return k;
}

// One key, its allowance, two policies whose tokens differ in case only, one encryption key.
v1::GenesisState Valid() {
  v1::GenesisState g = DefaultGenesisState();
  g.Keys.push_back(Key(1));
  v1::Allowance a;
  a.AgentAddress = g.Keys[0].Address;
  // -1 means unlimited and is the lowest limit accepted; a case below shows that -2 is refused.
  a.TotalLimit = core::BigInt(-1);
  g.Allowances.push_back(a);
  v1::TokenPolicy p;
  p.AgentAddress = g.Keys[0].Address;
  p.Token = "0x" + std::string(38, '0') + "aa";
  g.TokenPolicies.push_back(p);
  // push_back stored a copy, so p can be altered and added again. Since the unedited state must
  // pass, duplicate policies have to be matched by exact token text, not by the address it
  // denotes.
  p.Token = "0x" + std::string(38, '0') + "AA";
  g.TokenPolicies.push_back(p);
  v1::EncryptionKeyRecord e;
  e.Owner = MasterText();
  e.EncryptionPublicKey = PublicHex(2);
  g.EncryptionKeys.push_back(e);
  return g;
}

// Each case makes one edit to a state that is otherwise valid, so the error must come from that
// edit. The texts also pin how an entry is named: by index while its address is not yet usable or
// its mode is unknown, otherwise by address.
TEST(AgentGenesisTest, Validate) {
  const std::string addr = Key(1).Address;
  const std::string other = Key(3).Address;
  struct Case {
    std::string name;
    std::function<void(v1::GenesisState&)> edit;
    std::string error;  // a prefix; empty: accepted
  };
  const std::vector<Case> cases = {
      {"valid", [](v1::GenesisState&) {}, ""},
      {"address required", [](v1::GenesisState& g) { g.Keys[0].Address.clear(); },
       "agent key 0: address is required"},
      {"duplicate address", [](v1::GenesisState& g) { g.Keys.push_back(g.Keys[0]); },
       "agent key 1: duplicate address " + addr},
      {"invalid master", [](v1::GenesisState& g) { g.Keys[0].Master = "nope"; },
       "agent key " + addr + ": invalid master: "},
      {"master not canonical",
       [](v1::GenesisState& g) {
         // Bech32 allows text wholly in upper case, so this master still decodes. It is refused
         // for not being the canonical lower-case form, with a different error from the
         // undecodable "nope".
         for (char& c : g.Keys[0].Master) c = static_cast<char>(std::toupper(c));
       },
       "agent key " + addr + ": master \""},
      {"address of another key",
       [&](v1::GenesisState& g) {
         // The address of seed 1 stays while the public key becomes that of seed 3, so the error
         // must report seed 3's address as the wanted one.
         g.Keys[0].PublicKey = PublicHex(3);
       },
       "agent key " + addr + ": address does not derive from public key (want " + other + ")"},
      {"bad encryption key", [](v1::GenesisState& g) { g.Keys[0].EncryptionPublicKey = "zz"; },
       "agent key " + addr + ": encryption public key: public key is not hex"},
      {"allowance of no key", [](v1::GenesisState& g) { g.Allowances[0].AgentAddress = "x"; },
       "allowance x: key not present in genesis"},
      {"allowance limit -2", [](v1::GenesisState& g) { g.Allowances[0].TotalLimit = core::BigInt(-2); },
       "allowance " + addr + ": limits must be -1 (unlimited) or above"},
      {"allowance used -1", [](v1::GenesisState& g) { g.Allowances[0].TotalUsed = core::BigInt(-1); },
       "allowance " + addr + ": limits must be -1 (unlimited) or above"},
      {"duplicate allowance", [](v1::GenesisState& g) { g.Allowances.push_back(g.Allowances[0]); },
       "allowance: duplicate agent_address " + addr},
      {"policy of no key", [](v1::GenesisState& g) { g.TokenPolicies[0].AgentAddress = "x"; },
       "token policy x/0x"},
      {"bad token", [](v1::GenesisState& g) { g.TokenPolicies[0].Token = "0x1"; },
       "token policy " + addr + "/0x1: invalid token address \"0x1\": invalid request"},
      {"duplicate policy", [](v1::GenesisState& g) { g.TokenPolicies.push_back(g.TokenPolicies[0]); },
       "token policy: duplicate " + addr + "/0x"},
      {"unknown token mode",
       [](v1::GenesisState& g) { g.Keys[0].TokenMode = static_cast<v1::TokenMode>(2); },
       "agent key 0: unknown token mode 2"},
      {"empty owner", [](v1::GenesisState& g) { g.EncryptionKeys[0].Owner.clear(); },
       "encryption key : invalid owner: "},
      {"duplicate owner", [](v1::GenesisState& g) { g.EncryptionKeys.push_back(g.EncryptionKeys[0]); },
       "encryption key: duplicate owner " + MasterText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because the edit changes the state in place.
    v1::GenesisState g = Valid();
    c.edit(g);
    auto s = Validate(g);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      // Only the start is compared, as some errors go on with a decoder's own text or the rest of
      // a token address.
      EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
      // These errors carry no kind to match on, even where the text ends in "invalid request" as
      // for the bad token, so callers have only the text.
      EXPECT_EQ(s.error().Kind(), nullptr);
    }
  }
  // The default state must pass by itself, without the key and records that Valid adds.
  EXPECT_TRUE(Validate(DefaultGenesisState()).has_value());
}

}  // namespace
}  // namespace zelk::agentkey
