// The naming rules of the generated code, over descriptors built from a small schema.
#include "platform/proto/gen/names.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zelk::protogen {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;

// A FileDescriptorProto in text format, with input for the separate rules: "size" clashes with a
// message operation, Inner and Mode are nested while Color is not, and the file name has an
// underscore. The package ends in "v1" but the path does not, so a name taken from the wrong one
// of the two shows up. The method's types start with a dot, which makes them fully qualified.
constexpr char kSchema[] = R"pb(
  name: "zelk/demo/shard_store.proto"
  package: "zelk.demo.v1"
  syntax: "proto3"
  message_type {
    name: "Outer"
    field { name: "miner_id" number: 1 type: TYPE_STRING label: LABEL_OPTIONAL }
    field { name: "size" number: 2 type: TYPE_UINT32 label: LABEL_OPTIONAL }
    field { name: "leaf_payloads_base64" number: 3 type: TYPE_BYTES label: LABEL_REPEATED }
    nested_type { name: "Inner" }
    enum_type {
      name: "Mode"
      value { name: "MODE_OFF" number: 0 }
    }
  }
  enum_type {
    name: "Color"
    value { name: "COLOR_UNSPECIFIED" number: 0 }
  }
  service {
    name: "Msg"
    method {
      name: "SubmitProof"
      input_type: ".zelk.demo.v1.Outer"
      output_type: ".zelk.demo.v1.Outer"
    }
  }
)pb";

// Builds the schema anew for every test that uses the fixture. The tests reach messages, enums and
// services by index, so the order of declarations in kSchema is part of what they rely on:
// field(1) of Outer is "size".
class NamesTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can use file_ without
  // testing it for null.
  void SetUp() override {
    FileDescriptorProto proto;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kSchema, &proto));
    // BuildFile gives null when the schema is not valid, for example when a method names a type
    // that is not declared.
    file_ = pool_.BuildFile(proto);
    ASSERT_NE(file_, nullptr);
  }

  // Owns every descriptor reached through file_, so it must live as long as they are used.
  DescriptorPool pool_;
  const FileDescriptor* file_ = nullptr;
};

TEST(CamelCaseTest, FollowsGoRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"miner_id", "MinerId"},
      {"leaf_payloads_base64", "LeafPayloadsBase64"},
      {"r_i32", "RI32"},
      {"sf64", "Sf64"},
      {"a_1", "A_1"},          // an underscore before a digit stays
      {"x_Yz", "X_Yz"},        // and before an upper-case letter
      {"_hidden", "XHidden"},  // a leading underscore becomes X
      {"ID", "ID"},
  };
  for (const Case& c : cases) {
    // Adds the input to a failure's message, since all cases share one EXPECT line.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CamelCase(c.in), c.out);
  }
}

TEST_F(NamesTest, MessageAndFieldNames) {
  const auto* outer = file_->message_type(0);
  const auto* inner = outer->nested_type(0);
  EXPECT_EQ(ClassName(outer), "Outer");
  EXPECT_EQ(ClassName(inner), "Outer_Inner");
  EXPECT_EQ(QualifiedClassName(inner), "::zelk::demo::v1::Outer_Inner");
  EXPECT_EQ(MemberName(outer->field(0)), "MinerId");
  EXPECT_EQ(MemberName(outer->field(1)), "Size_");  // clashes with Size()
  // The getter carries the member's underscore too, although "GetSize" itself would not clash with
  // Size().
  EXPECT_EQ(GetterName(outer->field(1)), "GetSize_");
  EXPECT_EQ(MemberName(outer->field(2)), "LeafPayloadsBase64");
  EXPECT_EQ(FieldTableName(inner), "kOuter_InnerFields");
  EXPECT_EQ(FieldNamesName(inner), "kOuter_InnerFieldNames");
  EXPECT_EQ(MessageTableName(inner), "kOuter_InnerMessageTable");
  EXPECT_EQ(DecoderErrorName(inner), "Outer_Inner");
}

// Mode is declared inside Outer, so "Outer_" runs through all its names, those of constants and
// functions included; Color stands at the top level and has no prefix.
TEST_F(NamesTest, EnumNames) {
  const auto* color = file_->enum_type(0);
  const auto* mode = file_->message_type(0)->enum_type(0);
  EXPECT_EQ(EnumName(color), "Color");
  EXPECT_EQ(EnumName(mode), "Outer_Mode");
  EXPECT_EQ(QualifiedEnumName(mode), "::zelk::demo::v1::Outer_Mode");
  EXPECT_EQ(EnumNameFunctionName(mode), "Outer_Mode_Name");
  EXPECT_EQ(EnumValueFunctionName(mode), "Outer_Mode_Value");
  EXPECT_EQ(EnumValuesName(mode), "kOuter_ModeEnumValues");
  EXPECT_EQ(EnumTableName(mode), "kOuter_ModeEnumTable");
  EXPECT_EQ(QualifiedEnumTableName(color), "::zelk::demo::v1::kColorEnumTable");
}

// The namespace comes from the package, the other names from the path. Output and include paths
// keep the directories, while the symbols use only the last part with its extension:
// "shard_store.proto" becomes "ShardStoreProto".
TEST_F(NamesTest, FileNames) {
  EXPECT_EQ(Namespace(file_), "zelk::demo::v1");
  EXPECT_EQ(OutputBase(file_), "zelk/demo/shard_store");
  EXPECT_EQ(HeaderInclude(file_), "proto/zelk/demo/shard_store.zpb.h");
  EXPECT_EQ(RegisterFunctionName(file_), "RegisterShardStoreProtoFile");
  EXPECT_EQ(DescriptorFunctionName(file_), "ShardStoreProtoFileDescriptor");
  EXPECT_EQ(DescriptorBlobName(file_), "kShardStoreProtoFileDescriptor");
}

// Protobuf's well-known types get a namespace of ours, apart from libprotobuf's classes.
TEST(NamespaceTest, WellKnownTypesLeaveGoogleNamespace) {
  // A pool of its own starts empty, so this any.proto can be declared here without meeting the one
  // that libprotobuf registers in its generated pool.
  DescriptorPool pool;
  FileDescriptorProto proto;
  proto.set_name("google/protobuf/any.proto");
  proto.set_package("google.protobuf");
  proto.set_syntax("proto3");
  proto.add_message_type()->set_name("Any");
  const FileDescriptor* file = pool.BuildFile(proto);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Namespace(file), "zelk::wkt");
  EXPECT_EQ(QualifiedClassName(file->message_type(0)), "::zelk::wkt::Any");
  // Only the namespace is replaced; the include path still follows the schema's own path.
  EXPECT_EQ(HeaderInclude(file), "proto/google/protobuf/any.zpb.h");
}

// Names of C++ symbols join service and method with "_" and leave the package out. The two names
// used at run time, FullMethodName and HandlerType, keep the package in its dotted form.
TEST_F(NamesTest, ServiceNames) {
  const auto* service = file_->service(0);
  const auto* method = service->method(0);
  EXPECT_EQ(ServerInterfaceName(service), "MsgServer");
  EXPECT_EQ(HandlerType(service), "zelk.demo.v1.MsgServer");
  EXPECT_EQ(HandlerName(method), "Msg_SubmitProof_Handler");
  EXPECT_EQ(CallThroughName(method), "Msg_SubmitProof_CallThrough");
  EXPECT_EQ(FullMethodName(method), "/zelk.demo.v1.Msg/SubmitProof");
  EXPECT_EQ(FullMethodConstantName(method), "kMsg_SubmitProof_FullMethodName");
  EXPECT_EQ(ServiceDescFunctionName(service), "Msg_ServiceDesc");
  EXPECT_EQ(RegisterServerFunctionName(service), "RegisterMsgServer");
  EXPECT_EQ(MethodListName(service), "kMsg_Methods");
  EXPECT_EQ(ServiceDescConstantName(service), "kMsg_ServiceDesc");
}

}  // namespace
}  // namespace zelk::protogen
