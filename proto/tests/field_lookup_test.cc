// Lookup of text and bytes fields by schema name through the generic message face.
#include <gtest/gtest.h>

#include <string>

#include "proto/zelk/gentest/kinds.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk {
namespace {

TEST(FieldLookupTest, FindsSingularTextAndBytesFieldsByName) {
  gentest::Kinds k;
  k.Text = "hello";
  k.Blob = {1, 2};
  const proto::Message& m = k;
  ASSERT_NE(m.XXX_TextField("text"), nullptr);
  EXPECT_EQ(*m.XXX_TextField("text"), "hello");
  EXPECT_EQ(m.XXX_TextField("text"), &k.Text);  // no copy
  ASSERT_NE(m.XXX_BytesField("blob"), nullptr);
  EXPECT_EQ(*m.XXX_BytesField("blob"), (core::Bytes{1, 2}));
  struct Case {
    const char* name;
    bool text;
  } absent[] = {{"blob", true},    {"text", false}, {"amount", true}, {"r_text", true},
                {"r_blob", false}, {"Text", true},  {"", true},       {"nothing", false}};
  for (const auto& c : absent) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text ? static_cast<const void*>(m.XXX_TextField(c.name))
                     : static_cast<const void*>(m.XXX_BytesField(c.name)),
              nullptr);
  }
}

TEST(FieldLookupTest, ReadsTheSignerOfATransaction) {
  storage::MsgSubmitProof msg;
  msg.Signer = "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a";
  const proto::Message& m = msg;
  ASSERT_NE(m.XXX_TextField("signer"), nullptr);
  EXPECT_EQ(*m.XXX_TextField("signer"), msg.Signer);
}

// The table of field names: every field in declaration order, with its lowerCamel JSON name;
// a message without fields has none.
TEST(FieldLookupTest, FieldNamesInDeclarationOrder) {
  const proto::Message& challenge = storage::MsgExpireChallenge();
  std::string names;
  for (const auto& f : challenge.XXX_FieldNames()) {
    names += std::string(f.name) + "=" + std::string(f.json_name) + " ";
  }
  EXPECT_EQ(names, "signer=signer challenge_id=challengeId ");
  const proto::Message& kinds = gentest::Kinds();
  ASSERT_FALSE(kinds.XXX_FieldNames().empty());
  EXPECT_EQ(kinds.XXX_FieldNames().front().name, "i32");
  EXPECT_TRUE(storage::QueryParamsRequest().XXX_FieldNames().empty());
}

}  // namespace
}  // namespace zelk
