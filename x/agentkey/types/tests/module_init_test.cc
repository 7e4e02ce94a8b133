// The agent key start-up registers its schema file: the enum, then the messages in file order,
// then the file, whose descriptor every message's and the enum's descriptor points into.
#include "x/agentkey/types/module_init.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/proto/registry.h"
#include "platform/proto/tests/gunzip.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::agentkey {
namespace {

using proto::testing::Gunzip;

constexpr std::string_view kFile = "zelk/agentkey/v1/agentkey.proto";

// The suite set-up runs the start-up once before the first test, so the tests only read the
// registry and the parsed file_, and each can run alone or in any order.
class ModuleInitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(InitAgentKeyModule().has_value());
    // The second call must also succeed; had it registered again, the exact list comparisons below
    // would show doubled entries.
    ASSERT_TRUE(InitAgentKeyModule().has_value());  // runs once
    // The registry holds the descriptor gzip-compressed, so it is unpacked before parsing.
    ASSERT_TRUE(file_.ParseFromString(Gunzip(proto::FileDescriptor(kFile))));
  }
  static google::protobuf::FileDescriptorProto file_;
};

google::protobuf::FileDescriptorProto ModuleInitTest::file_;

TEST_F(ModuleInitTest, RegistersTheEnumTheMessagesInFileOrderAndTheFile) {
  EXPECT_EQ(file_.name(), kFile);
  EXPECT_EQ(file_.package(), "zelk.agentkey.v1");
  ASSERT_EQ(file_.message_type_size(), 36);
  EXPECT_EQ(file_.message_type(0).name(), "Params");
  EXPECT_EQ(file_.message_type(35).name(), "QueryTokenPoliciesResponse");
  std::vector<std::string> want_types;
  // Built from the file's own order, starting at "zelk.agentkey.v1.Params", so the comparison
  // checks order as well as membership.
  for (const auto& m : file_.message_type()) want_types.push_back("zelk.agentkey.v1." + m.name());
  EXPECT_EQ(proto::RegisteredTypes(), want_types);
  EXPECT_EQ(proto::RegisteredEnums(), std::vector<std::string>{"zelk.agentkey.v1.TokenMode"});
  EXPECT_EQ(proto::RegisteredFiles(), std::vector<std::string>{std::string(kFile)});
}

TEST_F(ModuleInitTest, TokenModeDescriptorIsTheRegisteredFileAtIndexZero) {
  const proto::DescriptorRef ref = v1::TokenMode_EnumDescriptor();
  // Comparing data pointers rather than contents shows that both views share one buffer and are
  // not equal copies.
  EXPECT_EQ(ref.compressed_file.data(), proto::FileDescriptor(kFile).data());
  EXPECT_EQ(ref.compressed_file.size(), proto::FileDescriptor(kFile).size());
  ASSERT_EQ(ref.index_path, std::vector<int>{0});
  ASSERT_EQ(file_.enum_type_size(), 1);
  const auto& e = file_.enum_type(ref.index_path[0]);
  EXPECT_EQ(e.name(), "TokenMode");
  const proto::EnumType* registered = proto::FindEnum("zelk.agentkey.v1.TokenMode");
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->descriptor, &v1::TokenMode_EnumDescriptor);
  ASSERT_EQ(e.value_size(), 2);
  // Each value is looked up both ways, so number to name and name to number must both agree with
  // the file.
  for (const auto& v : e.value()) {
    SCOPED_TRACE(v.name());
    EXPECT_EQ(registered->name(v.number()), v.name());
    EXPECT_EQ(registered->value(v.name()), v.number());
  }
  EXPECT_EQ(registered->name(1), "TOKEN_MODE_ALL");
}

TEST_F(ModuleInitTest, EveryMessageDescriptorPointsIntoTheRegisteredFile) {
  for (int i = 0; i < file_.message_type_size(); ++i) {
    const std::string name = "zelk.agentkey.v1." + file_.message_type(i).name();
    SCOPED_TRACE(name);
    auto m = proto::NewMessage(name);
    ASSERT_NE(m, nullptr);
    const proto::DescriptorRef ref = m->Descriptor();
    EXPECT_EQ(ref.compressed_file.data(), proto::FileDescriptor(kFile).data());
    // A path of one element names a top-level message: message 35 must answer {35}, so a
    // descriptor carrying its neighbour's index fails here.
    EXPECT_EQ(ref.index_path, std::vector<int>{i});
  }
}

}  // namespace
}  // namespace zelk::agentkey
