// Signer fields read from the signer option in each message type's own descriptor.
#include "platform/chain/signer_fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "proto/cosmos/bank/v1beta1/tx.zpb.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "proto/zelk/chaintest/toy.zpb.h"

namespace zelk::chain {
namespace {

TEST(SignerFieldsTest, FromTheMessageDescriptor) {
  struct Case {
    // Held through the base class because each case has a different message type. The pointers
    // cannot be copied, so the cases are pushed one by one and not listed in an initializer.
    std::unique_ptr<proto::Message> msg;
    std::vector<std::string> fields;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<chaintest::MsgAdd>(), {"signer"}});
  cases.push_back({std::make_unique<cosmos::bank::v1beta1::MsgSend>(), {"from_address"}});
  cases.push_back({std::make_unique<cosmos::feegrant::v1beta1::MsgRevokeAllowance>(), {"granter"}});
  // Later messages of a file, and those without the option.
  cases.push_back({std::make_unique<chaintest::QueryCounterRequest>(), {}});
  cases.push_back({std::make_unique<cosmos::feegrant::v1beta1::BasicAllowance>(), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.msg->FullName()));
    auto fields = SignerFields(*c.msg);
    // A type without the signer option is no error here: the call succeeds with an empty list, and
    // callers have to handle that themselves.
    ASSERT_TRUE(fields.has_value()) << fields.error().Text();
    EXPECT_EQ(*fields, c.fields);
  }
}

// SignerTexts reads the named fields from a message. The caller chooses the names, and no signer
// option is consulted for them.
TEST(SignerFieldsTest, SignerTextsOfAMessage) {
  cosmos::bank::v1beta1::MsgSend send;
  send.FromAddress = "cosmos1abc";
  EXPECT_EQ(*SignerTexts(send, {"from_address"}), std::vector<std::string>{"cosmos1abc"});
  // MsgSend does have an amount, but it is not text, so it is refused in the same way as a missing
  // field would be.
  EXPECT_EQ(SignerTexts(send, {"amount"}).error().Text(),
            "cosmos.bank.v1beta1.MsgSend has no text field amount");
}

}  // namespace
}  // namespace zelk::chain
