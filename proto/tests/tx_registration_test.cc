// Registration of "zelk/storage/tx.proto": the 58 types in file order, type URLs, descriptor
// positions and what the registered descriptor says about the messages and the Msg service.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/proto/registry.h"
#include "proto/tests/descriptor_test_util.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::storage {
namespace {

// The order of these names carries the tests below: the method at position k owns message 2k (the
// request) and 2k + 1 (the response). A new method must stand in the list where it stands in the
// schema.
const auto& kTxMethods = proto::testing::kStorageMsgMethods;

using proto::testing::Gunzip;

// The value of an option held as an unknown field of an options message, or an empty text.
std::string UnknownOption(const google::protobuf::Message& options, int number) {
  // Options whose extensions aren't linked into the test are kept by protobuf as unknown fields,
  // so they are looked up by number. The first match wins. A varint comes back as decimal text,
  // and any other kind is read as length-delimited, so ask only for options of these two kinds.
  const auto& unknown = options.GetReflection()->GetUnknownFields(options);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const auto& f = unknown.field(i);
    if (f.number() != number) continue;
    return f.type() == google::protobuf::UnknownField::TYPE_VARINT ? std::to_string(f.varint())
                                                                   : f.length_delimited();
  }
  // An absent option and one holding an empty text look the same to the caller, whereas a varint 0
  // gives "0" and can be told from absence.
  return "";
}

class TxRegistrationTest : public ::testing::Test {
 protected:
  // Runs once before the tests of this suite. The storage file goes first because the tests expect
  // its types ahead of those of the tx file, which also imports it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterStorageProtoFile().has_value());
    ASSERT_TRUE(RegisterTxProtoFile().has_value());
  }
};

TEST_F(TxRegistrationTest, TypesInFileOrderThenTheFile) {
  std::vector<std::string> want;
  for (const std::string& m : kTxMethods) {
    // Request before response, as in the schema; 29 methods give 58 names.
    want.push_back("zelk.storage.Msg" + m);
    want.push_back("zelk.storage.Msg" + m + "Response");
  }
  const auto& types = proto::RegisteredTypes();
  // The first 11 types belong to the storage file, so 69 are expected. This has to be an ASSERT:
  // with fewer than 11 types, begin() + 11 below would run past the end.
  ASSERT_EQ(types.size(), 11 + want.size());
  EXPECT_EQ(std::vector<std::string>(types.begin() + 11, types.end()), want);
  EXPECT_EQ(proto::RegisteredFiles(),
            (std::vector<std::string>{"zelk/storage/storage.proto", "zelk/storage/tx.proto"}));
  // Registering the same file again must succeed and add nothing, so callers needn't track whether
  // it was done before.
  ASSERT_TRUE(RegisterTxProtoFile().has_value());
  EXPECT_EQ(proto::RegisteredTypes().size(), 11 + want.size());
}

TEST_F(TxRegistrationTest, LookupByTypeUrl) {
  for (const char* url :
       {"/zelk.storage.MsgCreateIntent", "/zelk.storage.MsgSubmitProof",
        "/zelk.storage.MsgUpdateParams", "/zelk.storage.MsgCompleteDeleteResponse"}) {
    SCOPED_TRACE(url);
    auto m = proto::NewMessageByTypeUrl(url);
    // Stops here on a null result, which the next line would dereference.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(proto::TypeUrl(*m), url);
  }
  EXPECT_EQ(proto::TypeUrl(MsgTransferIntentWithSig()), "/zelk.storage.MsgTransferIntentWithSig");
  // An unknown name gives null and not an error, so callers have to test the pointer.
  EXPECT_EQ(proto::NewMessageByTypeUrl("/zelk.storage.MsgNothing"), nullptr);
}

TEST_F(TxRegistrationTest, DescriptorPositions) {
  struct Case {
    // Binds to the temporaries in the braces below. They live as long as the array only because
    // Case is an aggregate set up with braces; a constructor on Case, or a vector of them, would
    // leave the references dangling.
    const proto::Message& msg;
    // Position among the file's top-level messages: MsgSubmitProof is method 21, so 2 * 21 = 42,
    // and MsgCompleteDeleteResponse is the response of method 28, so 2 * 28 + 1 = 57.
    int index;
  } cases[] = {{MsgCreateIntent(), 0},
               {MsgCreateIntentResponse(), 1},
               {MsgCreateUploadSession(), 6},
               {MsgRenewDeal(), 10},
               {MsgCreateCollection(), 18},
               {MsgReassignShards(), 24},
               {MsgReassignShardsResponse(), 25},
               {MsgRegisterMiner(), 26},
               {MsgTransferIntent(), 34},
               {MsgTransferIntentWithSigResponse(), 37},
               {MsgPutKeyEnvelope(), 38},
               {MsgSubmitProof(), 42},
               {MsgUpdateParams(), 46},
               {MsgReimburseRelayer(), 48},
               {MsgRequestRepair(), 50},
               {MsgCompleteRepair(), 54},
               {MsgCompleteDeleteResponse(), 57}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.FullName());
    const proto::DescriptorRef d = c.msg.Descriptor();
    // A path of one element means a top-level message; a nested one would need an index for each
    // level.
    EXPECT_EQ(d.index_path, std::vector<int>{c.index});
    // Compares addresses, not content: each message must refer to the one registered descriptor
    // buffer.
    EXPECT_EQ(d.compressed_file.data(), proto::FileDescriptor("zelk/storage/tx.proto").data());
  }
}

TEST_F(TxRegistrationTest, DescriptorDescribesTheSchemaAndService) {
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(Gunzip(TxProtoFileDescriptor())));
  EXPECT_EQ(file.name(), "zelk/storage/tx.proto");
  EXPECT_EQ(file.package(), "zelk.storage");
  EXPECT_EQ(file.syntax(), "proto3");
  ASSERT_EQ(file.dependency_size(), 2);
  EXPECT_EQ(file.dependency(1), "zelk/storage/storage.proto");
  // Has to be an ASSERT, since the loop indexes up to 57.
  ASSERT_EQ(file.message_type_size(), 58);
  for (int i = 0; i < 58; ++i) {
    const auto& m = file.message_type(i);
    // Halving maps both messages of a pair to one method: 36 and 37 both give 18.
    const std::string& method = kTxMethods[static_cast<size_t>(i / 2)];
    SCOPED_TRACE(m.name());
    EXPECT_EQ(m.name(), "Msg" + method + (i % 2 == 0 ? "" : "Response"));
    if (i % 2 == 0) {
      ASSERT_GE(m.field_size(), 1);
      EXPECT_EQ(m.field(0).name(), "signer");
      EXPECT_EQ(m.field(0).number(), 1);
      // On requests the option's text is the name of the field checked just above; on responses
      // the option must be absent.
      EXPECT_EQ(UnknownOption(m.options(), 51101), "signer");
    } else {
      EXPECT_EQ(UnknownOption(m.options(), 51101), "");
    }
  }
  // Nullable proof, non-nullable encryption, params and completion.
  EXPECT_EQ(UnknownOption(file.message_type(42).field(2).options(), 51001), "");
  EXPECT_EQ(file.message_type(0).field(11).name(), "encryption");
  // Positions count from 0, so field(11) is the twelfth field, the one the encoding tests see as
  // 62. "0" means the option is written out as false, unlike the "" of the proof, where it isn't
  // set.
  EXPECT_EQ(UnknownOption(file.message_type(0).field(11).options(), 51001), "0");
  EXPECT_EQ(UnknownOption(file.message_type(46).field(1).options(), 51001), "0");
  EXPECT_EQ(UnknownOption(file.message_type(54).field(2).options(), 51001), "0");
  EXPECT_EQ(UnknownOption(file.message_type(0).field(4).options(), 51002), "1");

  ASSERT_EQ(file.service_size(), 1);
  const auto& service = file.service(0);
  EXPECT_EQ(service.name(), "Msg");
  EXPECT_EQ(UnknownOption(service.options(), 51201), "1");
  // Must agree with the 58 messages, two for each method, and guards the indexing below.
  ASSERT_EQ(service.method_size(), 29);
  for (int i = 0; i < 29; ++i) {
    const std::string& method = kTxMethods[static_cast<size_t>(i)];
    SCOPED_TRACE(method);
    EXPECT_EQ(service.method(i).name(), method);
    // A descriptor writes fully qualified type names with a leading dot.
    EXPECT_EQ(service.method(i).input_type(), ".zelk.storage.Msg" + method);
    EXPECT_EQ(service.method(i).output_type(), ".zelk.storage.Msg" + method + "Response");
  }
}

// On default messages, getters of embedded records give an empty record, while the getter of the
// nullable proof gives a null pointer that callers have to test.
TEST_F(TxRegistrationTest, Getters) {
  const MsgUpdateParams u;
  EXPECT_EQ(u.GetParams(), Params());
  EXPECT_EQ(u.GetSigner(), "");
  const MsgCompleteRepair r;
  EXPECT_EQ(r.GetCompletion(), RepairCompletion());
  const MsgCreateIntent c;
  EXPECT_EQ(c.GetEncryption(), Encryption());
  EXPECT_TRUE(c.GetShardHashes().empty());
  const MsgSubmitProof p;
  EXPECT_EQ(p.GetProof(), nullptr);
}

}  // namespace
}  // namespace zelk::storage
