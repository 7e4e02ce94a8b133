// Who owns an intent and which collection holds it; which intent a share belongs to.
#include "x/storage/keeper/service/agent_hooks/data_scope_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/keeper/service/agent_hooks/tests/hook_fixture.h"
#include "x/storage/types/records/state_envelope.h"

namespace zelk::storage::keeper::testing {
namespace {

const Address kScopeOwner = Addr(0x11);
const Hash kLoose = CatId(0xA1);     // in no collection
const Hash kFiled = CatId(0xA2);     // in collection CatId(0xC0)
const Hash kFiledIn = CatId(0xC0);

// The cast to unsigned char matters because std::toupper is undefined for a negative char. For a
// hex ID only the letters change, so the result names the same bytes.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

class ScopeFixture : public HookFixture {
 public:
  // The two stored intents share an owner and differ in the collection fields, so a difference
  // between their answers can only come from those fields.
  ScopeFixture() {
    PutIntent(kLoose, CatalogueIntent(kScopeOwner));
    Intent filed = CatalogueIntent(kScopeOwner);
    filed.HasCollection = true;
    filed.CollectionID = kFiledIn;
    PutIntent(kFiled, filed);
  }
};

// Each case compares the whole answer. For a refused ID the expected value is `{}`, so the hook
// must leave owner and collection empty as well as clear `found`; a half-filled answer fails the
// test.
TEST(IntentScopeHook, AnswersOwnerAndCollectionOrNotFound) {
  struct Case {
    std::string name;
    std::string id;
    IntentScopeAnswer want;
  };
  const std::string owner = Bech32(kScopeOwner);
  // A 32-byte ID is 64 hex digits. The malformed cases are built from this valid one: substr(1)
  // leaves 63 digits and the added "0" makes 65, so each misses the accepted length by exactly
  // one.
  const std::string loose = core::HexEncode(kLoose);
  const std::vector<Case> cases = {
      {"outside any collection", loose, {owner, "", true}},
      {"in a collection", core::HexEncode(kFiled), {owner, core::HexEncode(kFiledIn), true}},
      {"upper-case digits", Upper(core::HexEncode(kFiled)),
       {owner, core::HexEncode(kFiledIn), true}},
      {"intent_ prefix", "intent_" + loose, {}},
      {"0x prefix", "0x" + loose, {}},
      {"63 digits", loose.substr(1), {}},
      {"65 digits", loose + "0", {}},
      {"empty", "", {}},
      {"no such intent", core::HexEncode(CatId(0xA3)), {}},
  };
  ScopeFixture f;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    chain::Context ctx = f.Ctx();
    IntentScopeAnswer got = IntentScope(f.keeper, ctx, tc.id);
    EXPECT_EQ(got.owner, tc.want.owner);
    EXPECT_EQ(got.collection, tc.want.collection);
    EXPECT_EQ(got.found, tc.want.found);
  }
}

// The raw write replaces the good record under the same key without going through SetIntent, so
// the key exists but its value cannot be decoded. The hook returns a plain struct with no error,
// so the caller sees the same `found == false` as for an absent intent.
TEST(IntentScopeHook, AnUnreadableIntentIsNotFound) {
  ScopeFixture f;
  // A stored value that does not decode.
  ASSERT_TRUE(f.Store().Set(IntentKey(kLoose), core::Bytes{0x00, 0x02, 0x01}));
  chain::Context ctx = f.Ctx();
  EXPECT_FALSE(IntentScope(f.keeper, ctx, core::HexEncode(kLoose)).found);
}

Envelope ShareOf(const Hash& intent, bool revoked) {
  Envelope e;
  e.SchemaVersion = 2;
  e.IntentID = intent;
  e.Owner = kScopeOwner;
  e.RecipientType = kEnvelopeRecipientPasscode;
  e.Revoked = revoked;
  e.DataKeyHash = CatId(0xEE);
  e.Algorithm = "aes256gcm";
  e.EncryptedDataKey = {1, 2, 3};
  return e;
}

TEST(ShareIntentsHook, ListsTheEnvelopesIntent) {
  ScopeFixture f;
  {
    chain::Context ctx = f.Ctx();
    // Share IDs (0xE1, 0xE2) differ from the intent IDs they name, so a hook that echoed its
    // argument would fail.
    ASSERT_TRUE(SetEnvelope(f.keeper, ctx, CatId(0xE1), ShareOf(kLoose, false)));
    ASSERT_TRUE(SetEnvelope(f.keeper, ctx, CatId(0xE2), ShareOf(kFiled, true)));
  }
  struct Case {
    std::string name;
    std::string id;
    std::vector<std::string> want;
    std::string error;
  };
  // An ID that is well formed but unknown gives an empty list and no error, while a malformed one
  // is refused. Both have an empty `want`, so `error` is what tells them apart.
  const std::vector<Case> cases = {
      {"live share", core::HexEncode(CatId(0xE1)), {core::HexEncode(kLoose)}, ""},
      {"revoked share still names its intent", Upper(core::HexEncode(CatId(0xE2))),
       {core::HexEncode(kFiled)}, ""},
      {"no such share", core::HexEncode(CatId(0xE3)), {}, ""},
      {"63 digits", core::HexEncode(CatId(0xE1)).substr(1), {},
       "expected a 32-byte hex ID: invalid request"},
      {"0x prefix", "0x" + core::HexEncode(CatId(0xE1)), {},
       "expected a 32-byte hex ID: invalid request"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    chain::Context ctx = f.Ctx();
    auto got = ShareIntents(f.keeper, ctx, tc.id);
    if (!tc.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), tc.error);
      EXPECT_TRUE(got.error().Is(core::ErrorKind{"storagev2", 1101}));
      // A refused result holds no list, so the loop must move on before the dereference below.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, tc.want);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
