/*
 * Tests how an agent key's permission list is parsed, checked as a whole and applied to messages.
 * An entry is a bare name, or a name and a scope joined by a colon; the bare form covers any
 * intent, the scoped form one. AuthorizeMessage judges a message by its type, the intent scope
 * read from it and the list. HasPermissionForIntent compares scopes as exact text, while
 * HasPermissionForIntentId first brings both sides to one spelling. Storage messages are fakes
 * built from JSON, so a test sets just the type name and the fields it needs.
 */
#include "x/agentkey/types/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/base64.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/tests/fake_message.h"

namespace zelk::agentkey {
namespace {

using testing::FakeMessage;
using List = std::vector<std::string>;

// The longest accepted scope and one byte more, so the limit is tested on both sides.
const std::string k128(128, 's');
const std::string k129(129, 's');

// An intent id of 32 bytes 0x00..0x1f and its scope.
core::Bytes IntentId(uint8_t first) {
  // The bytes count up from first: IntentId(0) is 00 to 1f and IntentId(1) is 01 to 20, so the two
  // ids differ in every byte. The cast wraps past 255.
  core::Bytes b;
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}
// The text form of IntentId(0): the prefix, then two lower-case hex digits for each byte, 64 in
// all. The two must be changed together.
const std::string kScopeA =
    "intent_000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

FakeMessage Storage(std::string name, const core::Bytes& intent_id) {
  proto::Json j = proto::Json::object();
  j["signer"] = "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a";
  // Proto JSON writes bytes fields as base64. An empty id leaves the field out, which serves both
  // for types without an intent id and for a type whose id was not set.
  if (!intent_id.empty()) j["intent_id"] = core::Base64Encode(intent_id);
  return FakeMessage("zelk.storage." + name, j);
}

TEST(PermissionTest, SplitPermission) {
  struct Case {
    std::string name, entry;
    bool ok;
    std::string perm, scope;
  };
  // Only the first colon splits, so "transfer_funds:a:b" has the scope "a:b". A colon with nothing
  // behind it is refused; reading it as the bare name would turn a blank scope into a grant for
  // any intent. Names must match exactly, with no trimming and no change of case.
  const std::vector<Case> cases = {
      {"bare name", "write_data", true, "write_data", ""},
      {"each name", "share_data", true, "share_data", ""},
      {"scoped", "manage_data:intent_ab", true, "manage_data", "intent_ab"},
      {"empty scope", "write_data:", false, "", ""},
      {"128-byte scope", "write_data:" + k128, true, "write_data", k128},
      {"129-byte scope", "write_data:" + k129, false, "", ""},
      {"two colons", "transfer_funds:a:b", true, "transfer_funds", "a:b"},
      {"upper case", "Write_data", false, "", ""},
      {"trailing blank", "write_data ", false, "", ""},
      {"unknown name", "read_data", false, "", ""},
      {"empty", "", false, "", ""},
      {"colon only", ":x", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SplitPermission(c.entry);
    ASSERT_EQ(got.has_value(), c.ok);
    // A refused entry holds no value, so reading the name and scope would be invalid.
    if (!c.ok) continue;
    EXPECT_EQ(got->name, c.perm);
    EXPECT_EQ(got->scope, c.scope);
  }
}

TEST(PermissionTest, ValidatePermissionSet) {
  struct Case {
    std::string name;
    List list;
    std::string error;  // empty: valid
  };
  // Duplicates are judged on the whole entry, so "write_data" may stand beside "write_data:x"
  // although the bare one already covers it. An entry is checked for a known name before it is
  // checked for repetition, hence {"a", "a"} reports unknown. The share rule comes after all
  // entries are checked, and is met by manage_data under any scope: "share_data:x" with
  // "manage_data:y" passes.
  const std::vector<Case> cases = {
      {"empty list", {}, ""},
      {"bare and scoped together", {"write_data", "write_data:" + kScopeA}, ""},
      {"scoped twice",
       {"write_data:x", "write_data:x"},
       "duplicate permission write_data:x: invalid request"},
      {"bare twice",
       {"manage_data", "manage_data"},
       "duplicate permission manage_data: invalid request"},
      {"empty scope", {"write_data:"}, "unknown permission write_data:: invalid request"},
      {"129-byte scope",
       {"write_data:" + k129},
       "unknown permission write_data:" + k129 + ": invalid request"},
      {"unknown before duplicate", {"a", "a"}, "unknown permission a: invalid request"},
      {"share alone", {"share_data"}, "share_data requires manage_data: invalid request"},
      {"share scoped with manage scoped elsewhere", {"share_data:x", "manage_data:y"}, ""},
      {"share with manage", {"manage_data", "share_data"}, ""},
      {"bad entry wins over share rule",
       {"share_data", "bogus"},
       "unknown permission bogus: invalid request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = ValidatePermissionSet(c.list);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
    EXPECT_TRUE(s.error().Is(core::ErrorKind{"agentkey", 1201}));
  }
}

TEST(PermissionTest, HasPermissionForIntent) {
  struct Case {
    std::string name;
    List list;
    std::string perm, scope;
    bool want;
  };
  // A scoped entry does not match an empty scope, so a message without an intent cannot pass on a
  // scoped grant. The comparison is on exact text: "ab" and "intent_ab" differ in both directions,
  // and so do "intent_AB" and "intent_ab". An invalid entry such as "write_data:" is passed over
  // and the entries after it still count.
  const std::vector<Case> cases = {
      {"bare grants any scope", {"write_data"}, "write_data", "intent_ab", true},
      {"bare grants empty scope", {"write_data"}, "write_data", "", true},
      {"scoped exact", {"write_data:intent_ab"}, "write_data", "intent_ab", true},
      {"scoped other", {"write_data:intent_ab"}, "write_data", "intent_cd", false},
      {"scoped never empty", {"write_data:intent_ab"}, "write_data", "", false},
      {"no prefix added", {"write_data:ab"}, "write_data", "intent_ab", false},
      {"no prefix removed", {"write_data:intent_ab"}, "write_data", "ab", false},
      {"case matters", {"write_data:intent_AB"}, "write_data", "intent_ab", false},
      {"other name", {"manage_data"}, "write_data", "x", false},
      {"invalid entries skipped", {"write_data:", "share_data:x"}, "share_data", "x", true},
      {"empty list", {}, "write_data", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasPermissionForIntent(c.list, c.perm, c.scope), c.want);
  }
}

TEST(PermissionTest, GrantableMessageTypes) {
  const List manage_and_transfer = {
      "/zelk.storage.MsgRenewDeal",        "/zelk.storage.MsgTerminateDeal",
      "/zelk.storage.MsgCreateCollection", "/zelk.storage.MsgAppendRecord",
      "/zelk.storage.MsgRemoveRecord",     "/zelk.storage.MsgTransferIntent",
      "/zelk.storage.MsgRevokeShare",      "/cosmos.bank.v1beta1.MsgSend",
      "/zelk.agentkey.v1.MsgTransferToken"};
  const List write = {"/zelk.storage.MsgCreateIntent",   "/zelk.storage.MsgBatchCommit",
                      "/zelk.storage.MsgReassignShards", "/zelk.storage.MsgFinalizeDeal",
                      "/zelk.storage.MsgPutKeyEnvelope", "/zelk.storage.MsgCloseUploadSession"};
  struct Case {
    std::string name;
    List list, want;
  };
  // The result follows the order of the module's own table: with transfer_funds named first, the
  // manage_data types still lead. A scope does not narrow the listing, and a type appears once
  // even when two entries grant it. The share_data permission adds no type here.
  const std::vector<Case> cases = {
      {"manage scoped and transfer", {"manage_data:x", "transfer_funds"}, manage_and_transfer},
      {"table order whatever the list order",
       {"transfer_funds", "manage_data"},
       manage_and_transfer},
      {"write twice", {"write_data", "write_data:y"}, write},
      {"share alone", {"share_data"}, {}},
      {"unknown only", {"bogus"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GrantableMessageTypes(c.list), c.want);
  }
}

TEST(PermissionTest, AuthorizeMessage) {
  v1::MsgTransferToken transfer;
  struct Case {
    std::string name;
    List list;
    // Not owned. The messages are locals declared before the table, so they outlive the pointers.
    const proto::Message* msg;
    std::string error;
  };
  FakeMessage batch_a = Storage("MsgBatchCommit", IntentId(0));
  FakeMessage batch_b = Storage("MsgBatchCommit", IntentId(1));
  FakeMessage batch_empty = Storage("MsgBatchCommit", {});
  FakeMessage create = Storage("MsgCreateIntent", {});
  FakeMessage settle = Storage("MsgSettleDeal", IntentId(0));
  FakeMessage topup = Storage("MsgTopUpPermanentFund", {});
  // All four names in bare form, so a refusal under this list comes from the message type and not
  // from a missing grant.
  const List all = {"write_data", "manage_data", "transfer_funds", "share_data"};
  // The batch message carries an intent, so a scoped entry can match it. MsgCreateIntent has no
  // intent scope, and only the bare entry lets it through. MsgSettleDeal and MsgTopUpPermanentFund
  // are refused whatever the list holds, with a text of their own that names the type rather than
  // a missing permission.
  const std::vector<Case> cases = {
      {"scoped accepts its intent", {"write_data:" + kScopeA}, &batch_a, ""},
      {"scoped refuses another intent",
       {"write_data:" + kScopeA},
       &batch_b,
       "missing write_data for /zelk.storage.MsgBatchCommit: agent key lacks permission"},
      {"scoped never authorizes an unscoped type",
       {"write_data:" + kScopeA},
       &create,
       "missing write_data for /zelk.storage.MsgCreateIntent: agent key lacks permission"},
      {"bare authorizes unscoped type", {"write_data"}, &create, ""},
      {"empty intent id scope", {"write_data:intent_"}, &batch_empty, ""},
      {"settle never grantable", all, &settle,
       "message type not grantable to agent keys: /zelk.storage.MsgSettleDeal: agent key lacks "
       "permission"},
      {"top-up never grantable", all, &topup,
       "message type not grantable to agent keys: /zelk.storage.MsgTopUpPermanentFund: agent "
       "key lacks permission"},
      {"token transfer needs transfer_funds",
       {"manage_data"},
       &transfer,
       "missing transfer_funds for /zelk.agentkey.v1.MsgTransferToken: agent key lacks "
       "permission"},
      {"token transfer granted", {"transfer_funds"}, &transfer, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = AuthorizeMessage(c.list, *c.msg);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
    EXPECT_TRUE(s.error().Is(core::ErrorKind{"agentkey", 1205}));
  }
  EXPECT_EQ(IntentScopeOf(batch_a), kScopeA);
  // Two kinds of empty are kept apart. A batch without an id still has a scope, the prefix alone,
  // which the entry "write_data:intent_" matches as exact text. A type without an intent scope
  // gives empty text, which needs a bare entry.
  EXPECT_EQ(IntentScopeOf(batch_empty), "intent_");
  EXPECT_EQ(IntentScopeOf(create), "");
  EXPECT_EQ(MessagePermission("/zelk.storage.MsgRevokeShare").value_or(""), "manage_data");
  EXPECT_FALSE(MessagePermission("/zelk.storage.MsgSettleDeal").has_value());
}

TEST(PermissionTest, IntentScopesNormalisedOnBothSides) {
  // Seven is the length of "intent_", so this leaves the 64 hex digits.
  const std::string hex = kScopeA.substr(7);
  std::string upper = hex;
  // std::toupper is undefined for negative values other than EOF, and plain char may be signed,
  // hence the cast.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string name, text, want;
  };
  // Outer blanks, the intent_ prefix and a 0x or 0X are removed, the digits are lowered and the
  // prefix is put back. Text that is not whole hex bytes is returned unchanged: "intent_xyz" has
  // no hex digits, and "abc" has three digits, one and a half bytes.
  const std::vector<Case> cases = {
      {"canonical", kScopeA, kScopeA},
      {"bare hex", hex, kScopeA},
      {"0x upper", "0X" + upper, kScopeA},
      {"prefixed 0x", "intent_0x" + hex, kScopeA},
      {"prefixed upper", "intent_" + upper, kScopeA},
      {"blanks", "  0x" + hex + " ", kScopeA},
      {"not hex kept", "intent_xyz", "intent_xyz"},
      {"odd length kept", "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeIntentScope(c.text), c.want);
  }
  // The stored entry has upper-case digits and a 0x behind the prefix, while the ids asked for are
  // lower case. They match only because both sides are normalised.
  const List scoped_upper = {"write_data:intent_0x" + upper};
  EXPECT_TRUE(HasPermissionForIntentId(scoped_upper, "write_data", "0x" + hex));
  EXPECT_TRUE(HasPermissionForIntentId(scoped_upper, "write_data", kScopeA));
  EXPECT_FALSE(HasPermissionForIntentId(scoped_upper, "write_data", "0x" + std::string(64, '0')));
  // An empty id names no intent: the scoped entry refuses it, while the bare entry in the last
  // check accepts it.
  EXPECT_FALSE(HasPermissionForIntentId(scoped_upper, "write_data", ""));
  EXPECT_FALSE(HasPermissionForIntentId(scoped_upper, "manage_data", kScopeA));
  EXPECT_TRUE(HasPermissionForIntentId(List{"write_data"}, "write_data", ""));
}

}  // namespace
}  // namespace zelk::agentkey
