// The chain framework's query messages that the miner sends and reads: their published wire
// bytes (field numbers and kinds), the account packed in an Any, and the fee market's decimals
// carried as integers scaled by 10^18.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/proto/message.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"
#include "proto/cosmos/bank/v1beta1/query.zpb.h"
#include "proto/cosmos/evm/feemarket/v1/query.zpb.h"
#include "proto/tests/message_test_util.h"

namespace zelk {
namespace {

using proto::testing::Hex;
using proto::testing::Make;

// A reference to the helper function itself, so each use also checks that the encoded length
// equals Size().
const auto& Enc = proto::testing::EncodedHex;

// Hex of the text's bytes, without tag or length; the expected strings spell those out, as in 0a0a
// for field 1 with ten bytes.
std::string HexText(std::string_view s) { return core::HexEncode(core::AsBytes(s)); }

TEST(CosmosQueryMessagesTest, Encodings) {
  struct Case {
    const char* name;
    std::unique_ptr<proto::Message> m;
    std::string want;
  } cases[] = {
      {"balance request", Make<cosmos::bank::v1beta1::QueryBalanceRequest>([](auto& r) {
         r.Address = "cosmos1abc";
         r.Denom = "aost";
       }),
       "0a0a" + HexText("cosmos1abc") + "1204" + HexText("aost")},
      {"balance response without balance", Make<cosmos::bank::v1beta1::QueryBalanceResponse>(),
       ""},
      {"balance response, amount always written",
       Make<cosmos::bank::v1beta1::QueryBalanceResponse>([](auto& r) {
         // Amount is left absent, yet it is written as 120130: field 2, one byte, the character
         // '0'. The balance is then 2 + 4 + 3 = 9 bytes long, hence the 0a09 in front.
         r.Balance.Emplace().Denom = "aost";
       }),
       "0a09" "0a04" + HexText("aost") + "120130"},
      {"account request", Make<cosmos::auth::v1beta1::QueryAccountRequest>([](auto& r) {
         r.Address = "cosmos1abc";
       }),
       "0a0a" + HexText("cosmos1abc")},
      {"base account", Make<cosmos::auth::v1beta1::BaseAccount>([](auto& r) {
         r.Address = "c";
         r.AccountNumber = 7;
         // 300 is 2 * 128 + 44, so its varint is ac 02: 44 with the continuation bit set, then 2.
         r.Sequence = 300;
       }),
       "0a0163" "1807" "20ac02"},
      {"fee market params request", Make<cosmos::evm::feemarket::v1::QueryParamsRequest>(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enc(*c.m), c.want);
  }
}

TEST(CosmosQueryMessagesTest, AccountAnswerCarriesBaseAccountInAny) {
  cosmos::auth::v1beta1::BaseAccount account;
  account.Address = "cosmos1abc";
  account.AccountNumber = 12;
  account.Sequence = 5;
  auto packed = account.Marshal();
  ASSERT_TRUE(packed.has_value());
  cosmos::auth::v1beta1::QueryAccountResponse resp;
  auto& any = resp.Account.Emplace();
  any.TypeUrl = "/cosmos.auth.v1beta1.BaseAccount";
  // Value holds the account already encoded, so the reader has to decode twice: the response
  // first, then these bytes as the type that TypeUrl names.
  any.Value = *packed;
  // The result is 54 bytes: tag 0a, a length byte of 52, then the Any. The prefix check at the end
  // subtracts 2 for the tag and that length byte, which holds only while the Any is shorter than
  // 128 bytes. The closing 0a20 is the tag of the type URL and its length of 32.
  auto bytes = resp.Marshal();
  ASSERT_TRUE(bytes.has_value());

  cosmos::auth::v1beta1::QueryAccountResponse back;
  ASSERT_TRUE(proto::UnmarshalFresh(back, *bytes).has_value());
  ASSERT_TRUE(back.Account.has_value());
  EXPECT_EQ(back.Account->TypeUrl, "/cosmos.auth.v1beta1.BaseAccount");
  cosmos::auth::v1beta1::BaseAccount inner;
  // The outer decode leaves the inner bytes as they are; the account's numbers appear only after
  // this second one.
  ASSERT_TRUE(proto::UnmarshalFresh(inner, back.Account->Value).has_value());
  EXPECT_EQ(inner.AccountNumber, 12u);
  EXPECT_EQ(inner.Sequence, 5u);
  // Any: type_url is field 1, value field 2.
  EXPECT_EQ(core::HexEncode(*bytes).substr(0, 8),
            "0a" + core::HexEncode(core::Bytes{uint8_t(bytes->size() - 2)}) + "0a20");
}

TEST(CosmosQueryMessagesTest, FeeMarketMinGasPriceIsScaledInteger) {
  // params (field 1) holding min_gas_price (field 7) "500000000000000000" (0.5) and
  // no_base_fee (field 1) true.
  const std::string scaled = "500000000000000000";
  // 0801 is no_base_fee = true; 3a is the tag of field 7 and 12 the length 18, one byte for each
  // decimal digit. With its two-byte headers the whole is 22 bytes, so a single length byte is
  // enough for the outer field.
  const std::string inner = "0801" "3a12" + HexText(scaled);
  cosmos::evm::feemarket::v1::QueryParamsResponse resp;
  ASSERT_TRUE(proto::UnmarshalFresh(
                  resp, Hex("0a" + core::HexEncode(core::Bytes{uint8_t(inner.size() / 2)}) +
                            inner))
                  .has_value());
  EXPECT_TRUE(resp.Params.NoBaseFee);
  ASSERT_TRUE(resp.Params.MinGasPrice.has_value());
  // The message keeps the scaled integer as it came; dividing by 10^18 is left to whoever reads
  // it.
  EXPECT_EQ(core::ToDecimal(*resp.Params.MinGasPrice), scaled);
  // A decimal missing from the input stays absent and is not turned into zero.
  EXPECT_FALSE(resp.Params.BaseFee.has_value());
}

}  // namespace
}  // namespace zelk
