/*
 * Exercises the two-way table between protobuf message names and amino names: lookup from either
 * side, the order of the entries, the refusals with their exact texts, and sealing. Each test
 * builds a codec of its own, so no entry carries over between tests. A name that was not
 * registered answers with an empty string, not an error.
 */
#include "platform/chain/amino.h"

#include <gtest/gtest.h>

namespace zelk::chain {
namespace {

TEST(LegacyAminoTest, RegistersBothWaysInOrder) {
  LegacyAmino amino;
  ASSERT_TRUE(amino.RegisterConcrete("zelk.storage.MsgCreateIntent", "ostrel/storage/CreateIntent")
                  .has_value());
  ASSERT_TRUE(amino
                  .RegisterConcrete("zelk.storage.MsgTransferIntentWithSig",
                                    "ostrel/storage/TransferIntentWithSig")
                  .has_value());
  EXPECT_EQ(amino.NameOf("zelk.storage.MsgCreateIntent"), "ostrel/storage/CreateIntent");
  EXPECT_EQ(amino.TypeOf("ostrel/storage/TransferIntentWithSig"),
            "zelk.storage.MsgTransferIntentWithSig");
  EXPECT_EQ(amino.NameOf("zelk.storage.MsgBatchCommit"), "");
  EXPECT_EQ(amino.TypeOf("ostrel/storage/BatchCommit"), "");
  ASSERT_EQ(amino.Entries().size(), 2u);
  // An entry is a pair of message name and amino name, so `second` is the amino side here and
  // `first` the message side below.
  EXPECT_EQ(amino.Entries()[0].second, "ostrel/storage/CreateIntent");
  EXPECT_EQ(amino.Entries()[1].first, "zelk.storage.MsgTransferIntentWithSig");
}

TEST(LegacyAminoTest, RefusedRegistrationsLeaveTheTableUnchanged) {
  LegacyAmino amino;
  ASSERT_TRUE(
      amino.RegisterConcrete("zelk.storage.MsgRenewDeal", "ostrel/storage/RenewDeal").has_value());
  struct Case {
    const char* name;
    const char* type;
    const char* amino_name;
    const char* text;
  };
  // Each case breaks one rule only: "taken name" brings a free type, and "type twice" brings a
  // free amino name.
  const Case cases[] = {
      {"empty name", "zelk.storage.MsgSettleDeal", "", "amino name must not be empty"},
      {"empty type", "", "ostrel/storage/SettleDeal", "message name must not be empty"},
      {"taken name", "zelk.storage.MsgSettleDeal", "ostrel/storage/RenewDeal",
       "amino name \"ostrel/storage/RenewDeal\" is already registered for "
       "zelk.storage.MsgRenewDeal"},
      {"type twice", "zelk.storage.MsgRenewDeal", "ostrel/storage/RenewDeal2",
       "type zelk.storage.MsgRenewDeal is already registered under amino name "
       "\"ostrel/storage/RenewDeal\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = amino.RegisterConcrete(c.type, c.amino_name);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.text);
    // The one entry registered before the loop stays alone, which lets the cases share a codec.
    EXPECT_EQ(amino.Entries().size(), 1u);
  }
}

TEST(LegacyAminoTest, SealedCodecRefusesEveryRegistration) {
  LegacyAmino amino;
  ASSERT_TRUE(
      amino.RegisterConcrete("zelk.storage.MsgRenewDeal", "ostrel/storage/RenewDeal").has_value());
  EXPECT_FALSE(amino.Sealed());
  amino.Seal();
  // Sealing twice is allowed and changes nothing.
  amino.Seal();
  EXPECT_TRUE(amino.Sealed());
  // Refused even where the entry would otherwise be valid or a duplicate.
  for (const char* type : {"zelk.storage.MsgSettleDeal", "zelk.storage.MsgRenewDeal"}) {
    SCOPED_TRACE(type);
    auto st = amino.RegisterConcrete(type, "ostrel/storage/SettleDeal");
    ASSERT_FALSE(st.has_value());
    // MsgRenewDeal is already registered, yet the text names the seal and not the duplicate, so
    // the seal is checked first.
    EXPECT_EQ(st.error().Text(), "amino codec is sealed");
  }
  EXPECT_EQ(amino.Entries().size(), 1u);
  EXPECT_EQ(amino.NameOf("zelk.storage.MsgRenewDeal"), "ostrel/storage/RenewDeal");
}

}  // namespace
}  // namespace zelk::chain
