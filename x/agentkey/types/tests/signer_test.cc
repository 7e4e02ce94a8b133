/*
 * Tests the checks that tie a message to the owner of an agent key, the derivation of an address
 * from a public key, and the upload session hook. The signer is read from the field bound to the
 * message type and then compared with the master account; a type without a binding is refused.
 * Upload session calls are forwarded to an authorizer held in one slot for the process, so the
 * test that fills the slot has to empty it again.
 */
#include "x/agentkey/types/signer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/public_key.h"
#include "x/agentkey/types/tests/fake_message.h"
#include "x/agentkey/types/upload_session.h"

namespace zelk::agentkey {
namespace {

using testing::FakeMessage;

// Bech32 texts computed with the BIP-173 reference algorithm: the zero address and the
// address 0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf of the private key 1.
const std::string kZeroSigner = "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a";
const std::string kKeyOne = "cosmos10e0525sfrf53yh2aljmm3sn9jq5njk7lyqvxq3";

// The generator point G, the public key of the private key 1.
const std::string kGx = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string kGy = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// BIP-173 allows a text in all lower or all upper case, so the result is still a valid spelling of
// the same account.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(SignerTest, SameAccount) {
  struct Case {
    std::string name, a, b;
    bool want;
  };
  // Bech32 texts match when they decode to the same account, so case does not matter. A 0x text is
  // not bech32 and is compared as plain text: "0xab" equals itself, but two spellings of one
  // address differ, and so do the bech32 and 0x forms of the same bytes. Empty text matches
  // nothing, not even empty text, so a missing signer cannot equal a missing master.
  const std::vector<Case> cases = {
      {"identical", kZeroSigner, kZeroSigner, true},
      {"bech32 and its upper case", kZeroSigner, Upper(kZeroSigner), true},
      {"different accounts", kZeroSigner, kKeyOne, false},
      {"two 0x spellings differing in case", "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf",
       "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf", false},
      {"identical 0x texts", "0xab", "0xab", true},
      {"both empty", "", "", false},
      {"one empty", kZeroSigner, "", false},
      {"bech32 against 0x of same bytes", kKeyOne, "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameAccount(c.a, c.b), c.want);
  }
}

TEST(SignerTest, RequireMasterSigner) {
  // Builds a fake with a single field, so each case decides where the signer is to be found.
  auto with = [](std::string name, std::string field, std::string value) {
    proto::Json j = proto::Json::object();
    j[field] = value;
    return FakeMessage(std::move(name), j);
  };
  FakeMessage send = with("cosmos.bank.v1beta1.MsgSend", "from_address", kZeroSigner);
  FakeMessage delegate =
      with("cosmos.staking.v1beta1.MsgDelegate", "delegator_address", kZeroSigner);
  FakeMessage undelegate =
      with("cosmos.staking.v1beta1.MsgUndelegate", "delegator_address", kKeyOne);
  FakeMessage settle = with("zelk.storage.MsgSettleDeal", "signer", kZeroSigner);
  FakeMessage unbound = with("cosmos.gov.v1.MsgVote", "voter", kZeroSigner);
  // The right account in a field that MsgSend is not bound to. The signer is read as empty, which
  // explains the two blanks in a row in the expected text; no other field is tried.
  FakeMessage send_wrong_field = with("cosmos.bank.v1beta1.MsgSend", "signer", kZeroSigner);
  v1::MsgTransferToken transfer;
  transfer.From = kZeroSigner;
  v1::MsgRegisterAgentKey register_key;
  // The master is the very account that is checked against, so the refusal comes from the missing
  // binding and not from a mismatch. An agent key thus cannot sign for registering further keys.
  register_key.Master = kZeroSigner;
  struct Case {
    std::string name;
    const proto::Message* msg;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"MsgSend from_address", &send, ""},
      {"MsgDelegate delegator_address", &delegate, ""},
      {"MsgUndelegate other account", &undelegate,
       "/cosmos.staking.v1beta1.MsgUndelegate signer " + kKeyOne +
           " is not the agent key owner: agent key lacks permission"},
      {"storage signer", &settle, ""},
      {"token transfer from", &transfer, ""},
      {"MsgSend reads only from_address", &send_wrong_field,
       "/cosmos.bank.v1beta1.MsgSend signer  is not the agent key owner: agent key lacks "
       "permission"},
      {"unbound type", &unbound,
       "message type has no agent signer binding: /cosmos.gov.v1.MsgVote: agent key lacks "
       "permission"},
      {"agent key transactions are unbound", &register_key,
       "message type has no agent signer binding: /zelk.agentkey.v1.MsgRegisterAgentKey: agent "
       "key lacks permission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The master is passed in upper case while the messages hold lower case, so every accepted row
    // also shows that accounts are compared and not texts.
    auto s = RequireMasterSigner(*c.msg, Upper(kZeroSigner));
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
    EXPECT_TRUE(s.error().Is(core::ErrorKind{"agentkey", 1205}));
  }
  EXPECT_EQ(MessageSigner(transfer).value_or("?"), kZeroSigner);
  // A type without a binding gives no value at all, which callers can tell from a bound field that
  // is empty.
  EXPECT_FALSE(MessageSigner(unbound).has_value());
}

TEST(AgentPublicKeyTest, ValidateAndAddress) {
  // The lead byte gives the parity of y, 02 for even and 03 for odd, and must agree with kGy,
  // which ends in b8.
  const std::string compressed = "02" + kGx;  // Gy is even
  const std::string uncompressed = "04" + kGx + kGy;
  // This key and the two after it have an accepted length, 33 or 65 bytes, so the length check
  // cannot be what refuses them.
  const std::string not_on_curve = "02" + std::string(64, '0');
  const std::string bad_uncompressed = "04" + kGx + std::string(64, '1');
  // The hybrid form marks the parity of y and still carries y in full. Both coordinates are those
  // of G, so the lead byte is the only ground for refusal.
  const std::string hybrid = "06" + kGx + kGy;
  const std::string kLen = "public key must be 33-byte compressed or 65-byte uncompressed hex";
  struct Case {
    std::string name, text, validate_error, address_error, address;
  };
  // Hex and length are checked before the curve. A lower-case "0x" is dropped and the digits may
  // be upper case, but "0X" is refused as not hex. The row of 64 bytes has both coordinates and no
  // lead byte, and fails on length. For a key of the right length the two functions differ:
  // ValidatePublicKey names the form, AddressFromPublicKey says just "invalid public key". The
  // accepted spellings all give one address, since they name the same point.
  const std::vector<Case> cases = {
      {"compressed", compressed, "", "", kKeyOne},
      {"compressed with 0x", "0x" + compressed, "", "", kKeyOne},
      {"uncompressed upper-case digits", "0x" + Upper(uncompressed), "", "", kKeyOne},
      {"0X prefix", "0X" + compressed, "public key is not hex", "public key is not hex", ""},
      {"odd digits", compressed + "0", "public key is not hex", "public key is not hex", ""},
      {"64 bytes", kGx + kGy, kLen, kLen, ""},
      {"empty", "", kLen, kLen, ""},
      {"x not on curve", not_on_curve, "invalid compressed public key", "invalid public key", ""},
      {"y off the curve", bad_uncompressed, "invalid uncompressed public key", "invalid public key",
       ""},
      {"hybrid form", hybrid, "invalid uncompressed public key", "invalid public key", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = ValidatePublicKey(c.text);
    if (c.validate_error.empty()) {
      EXPECT_TRUE(v.has_value()) << v.error().Text();
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().Text(), c.validate_error);
      // Each refusal is its own reason, whose table text is the text returned.
      const core::ErrorKind* kind = v.error().Kind();
      ASSERT_NE(kind, nullptr);
      EXPECT_EQ(kind->codespace, kRulesCodespace);
      EXPECT_EQ(TextOf(static_cast<Reason>(kind->code)), c.validate_error);
    }
    auto a = AddressFromPublicKey(c.text);
    if (c.address_error.empty()) {
      ASSERT_TRUE(a.has_value()) << a.error().Text();
      EXPECT_EQ(*a, c.address);
    } else {
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error().Text(), c.address_error);
    }
  }
}

// Gives fixed answers that an empty slot would not give, so a test can see that a call was
// forwarded.
class RecordingAuthorizer final : public UploadSessionAuthorizer {
 public:
  core::Result<std::string> ResolveUploadSession(const chain::Context&,
                                                 const proto::Message&) override {
    return std::string("resolved");
  }
  core::Status AuthorizeUploadSession(const chain::Context&, std::string_view ref,
                                      std::string_view master, std::string_view agent) override {
    // The arguments are joined in order, so a swapped master and agent would show in the text.
    seen = std::string(ref) + "|" + std::string(master) + "|" + std::string(agent);
    return {};
  }
  core::Result<bool> UploadSessionChargesAllowance(const chain::Context&,
                                                   std::string_view) override {
    return true;
  }
  std::string seen;
};

TEST(UploadSessionTest, SlotEmptyAndFilled) {
  // The operations never look into the context; any address stands in for one.
  alignas(16) unsigned char storage[16] = {};
  const auto& ctx = *reinterpret_cast<const chain::Context*>(storage);
  proto::Json with_id = proto::Json::object();
  with_id["session_id"] = "AAEC/w==";  // 00 01 02 ff
  FakeMessage create_with("zelk.storage.MsgCreateIntent", with_id);
  FakeMessage create_without("zelk.storage.MsgCreateIntent", proto::Json::object());
  FakeMessage close_with("zelk.storage.MsgCloseUploadSession", with_id);
  FakeMessage other_with("zelk.storage.MsgBatchCommit", with_id);
  // The id is "session:" and the bytes in lower-case hex, so 00 01 02 ff becomes "000102ff". The
  // type decides as well as the field: MsgBatchCommit carries the same session_id here and still
  // yields empty text.
  EXPECT_EQ(UploadSessionIDOf(create_with), "session:000102ff");
  EXPECT_EQ(UploadSessionIDOf(close_with), "session:000102ff");
  EXPECT_EQ(UploadSessionIDOf(create_without), "");
  EXPECT_EQ(UploadSessionIDOf(other_with), "");

  // The slot outlives a single test, so it is emptied first instead of relying on what ran before.
  SetUploadSessionAuthorizer(nullptr);
  const std::string kNotWired =
      "upload session authorizer is not wired: agent key lacks permission";
  // Without an authorizer, a message that names no session resolves to empty text and succeeds, so
  // ordinary messages do not depend on the hook. One that names a session is refused, because
  // nothing is there to check it.
  auto r = ResolveUploadSessionForMessage(ctx, create_without);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "");
  r = ResolveUploadSessionForMessage(ctx, create_with);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), kNotWired);
  EXPECT_TRUE(r.error().Is(core::ErrorKind{"agentkey", 1205}));
  // These two calls already have a session reference, so an empty slot makes them fail. Answering
  // with success or with "no charge" would let a session through unchecked.
  auto a = AuthorizeUploadSession(ctx, "session:00", kZeroSigner, kKeyOne);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().Text(), kNotWired);
  auto charges = UploadSessionChargesAllowance(ctx, "session:00");
  ASSERT_FALSE(charges.has_value());
  EXPECT_EQ(charges.error().Text(), kNotWired);

  RecordingAuthorizer rec;
  // The slot takes a plain pointer to a local, so the test keeps ownership.
  SetUploadSessionAuthorizer(&rec);
  // Once the slot is filled, even a message without a session id goes to the authorizer, and its
  // answer comes back unchanged: "resolved" where the empty slot gave empty text.
  r = ResolveUploadSessionForMessage(ctx, create_without);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "resolved");
  EXPECT_TRUE(AuthorizeUploadSession(ctx, "session:00", kZeroSigner, kKeyOne).has_value());
  EXPECT_EQ(rec.seen, "session:00|" + kZeroSigner + "|" + kKeyOne);
  auto c2 = UploadSessionChargesAllowance(ctx, "session:00");
  ASSERT_TRUE(c2.has_value());
  EXPECT_TRUE(*c2);
  // Empties the slot while rec is still alive; left filled, it would point at a destroyed object
  // once the test returns.
  SetUploadSessionAuthorizer(nullptr);
}

}  // namespace
}  // namespace zelk::agentkey
