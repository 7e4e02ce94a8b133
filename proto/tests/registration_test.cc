// Registration of the storage schema files and the descriptors they carry.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/proto/registry.h"
#include "proto/tests/descriptor_test_util.h"
#include "proto/zelk/storage/events.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::Gunzip;

// Checks what the registry holds after the storage, events and genesis schemas are registered, and
// what their compressed descriptors contain. The suite registers the three once, and the tests
// then only read that shared state or repeat a registration. Since the type and file lists are
// compared in full, another schema registered earlier in the same process would make them fail.
class RegistrationTest : public ::testing::Test {
 protected:
  // The order of these calls is the order of the expected file list, so swapping two of them
  // breaks the first test.
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterStorageProtoFile().has_value());
    ASSERT_TRUE(RegisterEventsProtoFile().has_value());
    ASSERT_TRUE(RegisterGenesisProtoFile().has_value());
  }
};

TEST_F(RegistrationTest, TypesThenFilesInSchemaOrder) {
  // Eleven types come from the storage file, then two from events and two from genesis.
  const std::vector<std::string> want_types = {
      "zelk.storage.SegmentPlan",      "zelk.storage.ShardCommit",
      "zelk.storage.MinerBatchSig",    "zelk.storage.Encryption",
      "zelk.storage.IntentInfoView",   "zelk.storage.CommitSummaryView",
      "zelk.storage.MerklePath",       "zelk.storage.ProofSubmission",
      "zelk.storage.ServiceFees",      "zelk.storage.Params",
      "zelk.storage.RepairCompletion", "zelk.storage.StorageChangedDetail",
      "zelk.storage.StorageChanged",   "zelk.storage.GenesisState",
      "zelk.storage.Tokenomics"};
  EXPECT_EQ(proto::RegisteredTypes(), want_types);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(proto::RegisteredFiles(),
            (std::vector<std::string>{"zelk/storage/storage.proto", "zelk/storage/events.proto",
                                      "zelk/storage/genesis.proto"}));
  // Registering again changes nothing.
  ASSERT_TRUE(RegisterStorageProtoFile().has_value());
  EXPECT_EQ(proto::RegisteredTypes().size(), want_types.size());
}

TEST_F(RegistrationTest, LookupByTypeUrl) {
  auto m = proto::NewMessageByTypeUrl("/zelk.storage.Params");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FullName(), "zelk.storage.Params");
  EXPECT_EQ(proto::TypeUrl(*m), "/zelk.storage.Params");
  EXPECT_EQ(proto::NewMessageByTypeUrl("/zelk.storage.Nothing"), nullptr);
  // The leading slash is part of the type URL, so the bare name finds nothing.
  EXPECT_EQ(proto::NewMessageByTypeUrl("zelk.storage.Params"), nullptr);
}

TEST_F(RegistrationTest, DescriptorGivesTheRegisteredFileAndIndexPath) {
  // Brace initialisation of this aggregate extends the life of the temporaries bound here. Giving
  // Case a constructor would leave the references dangling.
  struct Case {
    const proto::Message& msg;
    int index;
  } cases[] = {{SegmentPlan(), 0},       {IntentInfoView(), 4}, {ServiceFees(), 8}, {Params(), 9},
               {RepairCompletion(), 10}, {StorageChanged(), 1}, {Tokenomics(), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.FullName());
    const proto::DescriptorRef d = c.msg.Descriptor();
    EXPECT_EQ(d.index_path, std::vector<int>{c.index});
    EXPECT_FALSE(d.compressed_file.empty());
  }
  const auto ref = Params().Descriptor();
  // Compares addresses, not contents: the descriptor must refer to the registered bytes
  // themselves, even after the temporary Params is gone.
  EXPECT_EQ(ref.compressed_file.data(), proto::FileDescriptor("zelk/storage/storage.proto").data());
}

TEST_F(RegistrationTest, StorageDescriptorDescribesTheSchema) {
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(Gunzip(StorageProtoFileDescriptor())));
  EXPECT_EQ(file.name(), "zelk/storage/storage.proto");
  EXPECT_EQ(file.package(), "zelk.storage");
  // Must stop the test on a mismatch, since the lookups at 7 and 9 need those entries.
  ASSERT_EQ(file.message_type_size(), 11);
  EXPECT_EQ(file.message_type(7).name(), "ProofSubmission");
  const auto& params = file.message_type(9);
  EXPECT_EQ(params.name(), "Params");
  EXPECT_EQ(params.field_size(), 94);
  std::vector<int> reserved;
  // Only the start of each reserved range is collected.
  for (const auto& r : params.reserved_range()) reserved.push_back(r.start());
  EXPECT_EQ(reserved, (std::vector<int>{13, 38, 39}));
  ASSERT_EQ(params.reserved_name_size(), 3);
  EXPECT_EQ(params.reserved_name(0), "proof_failure_slash_bps");

  google::protobuf::FileDescriptorProto genesis;
  ASSERT_TRUE(genesis.ParseFromString(Gunzip(GenesisProtoFileDescriptor())));
  ASSERT_EQ(genesis.dependency_size(), 2);
  EXPECT_EQ(genesis.dependency(1), "zelk/storage/storage.proto");
}

}  // namespace
}  // namespace zelk::storage
