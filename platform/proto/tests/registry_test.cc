// The registry over the generator's test schema: the order of a file's registration, lookups,
// and the descriptors that enums and messages point into.
#include "platform/proto/registry.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/proto/tests/gunzip.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

using testing::Gunzip;

// Checks the process-wide registry after the test schema has been registered in it, and then
// separate TypeRegistry objects. The RegistryTest tests share that one registry; the further
// registrations they try are refused, so the counts of two enums, six types and one file hold in
// whatever order they run. Descriptors are checked by unpacking the registered file and following
// each index path to its definition. The final suite fills instances of its own and needs no
// fixture.
class RegistryTest : public ::testing::Test {
 protected:
  // Runs once for the suite, not before each test: a second registration is refused, so per-test
  // setup would fail from the second test on.
  static void SetUpTestSuite() { ASSERT_TRUE(gentest::RegisterKindsProtoFile().has_value()); }
};

TEST_F(RegistryTest, EnumsThenTypesThenTheFileInSchemaOrder) {
  // A nested enum is listed here among the enums, under its message's full name, and not next to
  // that message. In the types below, a nested message follows its parent.
  EXPECT_EQ(RegisteredEnums(),
            (std::vector<std::string>{"zelk.gentest.Color", "zelk.gentest.Kinds.Mode"}));
  EXPECT_EQ(RegisteredTypes(),
            (std::vector<std::string>{"zelk.gentest.Leaf", "zelk.gentest.Kinds",
                                      "zelk.gentest.Kinds.Inner", "zelk.gentest.Node",
                                      "zelk.gentest.Edge", "zelk.gentest.Shuffled"}));
  EXPECT_EQ(RegisteredFiles(), std::vector<std::string>{"zelk/gentest/kinds.proto"});
  // A second registration is refused at its first enum and changes nothing.
  auto again = gentest::RegisterKindsProtoFile();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "proto: duplicate enum registered: zelk.gentest.Color");
  // The unchanged counts show that the refused call left no partial entries behind.
  EXPECT_EQ(RegisteredEnums().size(), 2u);
  EXPECT_EQ(RegisteredTypes().size(), 6u);
  EXPECT_EQ(RegisteredFiles().size(), 1u);
}

TEST_F(RegistryTest, AnEnumNameIsRegisteredOnce) {
  const EnumType* color = FindEnum("zelk.gentest.Color");
  ASSERT_NE(color, nullptr);
  // Duplicates are judged by name: passing back the very entry that was found is still refused.
  auto s = RegisterEnum("zelk.gentest.Color", *color);
  ASSERT_FALSE(s.has_value()) << "the same type again is a duplicate too";
  EXPECT_EQ(s.error().Text(), "proto: duplicate enum registered: zelk.gentest.Color");
  EXPECT_EQ(RegisteredEnums().size(), 2u);
}

TEST_F(RegistryTest, ATakenEnumNameRefusesAnotherEnum) {
  const EnumType other{[](int32_t) { return std::string_view(); },
                       [](std::string_view) { return std::optional<int32_t>(); },
                       [] { return DescriptorRef{}; }};
  auto s = RegisterEnum("zelk.gentest.Color", other);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "proto: duplicate enum registered: zelk.gentest.Color");
  // Comparing the descriptor function shows that the first entry is still in place; the name alone
  // would not tell it from the refused one.
  EXPECT_EQ(FindEnum("zelk.gentest.Color")->descriptor, &gentest::Color_EnumDescriptor);
  EXPECT_EQ(RegisteredEnums().size(), 2u);
}

TEST_F(RegistryTest, EnumTablesByFullName) {
  const EnumType* color = FindEnum("zelk.gentest.Color");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->name(-2), "COLOR_BLUE");
  // An unknown number gives an empty name, while an unknown name gives no value at all, since 0
  // could be a real one.
  EXPECT_EQ(color->name(7), "");
  EXPECT_EQ(color->value("COLOR_RED"), 1);
  EXPECT_EQ(color->value("RED"), std::nullopt);
  const EnumType* mode = FindEnum("zelk.gentest.Kinds.Mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->name(1), "MODE_ON");
  // A nested enum is found only with its message in the name, here Kinds.
  EXPECT_EQ(FindEnum("zelk.gentest.Mode"), nullptr);
}

TEST_F(RegistryTest, LookupsByNameAndTypeUrl) {
  auto m = NewMessage("zelk.gentest.Kinds.Inner");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->FullName(), "zelk.gentest.Kinds.Inner");
  // The type name is what follows the slash. A host before it is accepted, TypeUrl itself writes
  // none, and a bare name without a slash finds nothing, as checked below.
  auto by_url = NewMessageByTypeUrl("type.googleapis.com/zelk.gentest.Node");
  ASSERT_NE(by_url, nullptr);
  EXPECT_EQ(TypeUrl(*by_url), "/zelk.gentest.Node");
  EXPECT_EQ(NewMessage("zelk.gentest.Missing"), nullptr);
  EXPECT_EQ(NewMessageByTypeUrl("zelk.gentest.Node"), nullptr);
  EXPECT_TRUE(FileDescriptor("zelk/gentest/missing.proto").empty());
}

// Each descriptor points into the registered file, and its index path leads to the named
// definition in the decompressed FileDescriptorProto.
TEST_F(RegistryTest, DescriptorsLeadToTheirDefinitions) {
  const core::ByteView file_bytes = FileDescriptor("zelk/gentest/kinds.proto");
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(Gunzip(file_bytes)));
  EXPECT_EQ(file.name(), "zelk/gentest/kinds.proto");

  struct EnumCase {
    DescriptorRef ref;
    // Indexes from the file inwards: {0} is the file's first enum, {1, 0} the first enum inside
    // its second message, Kinds.
    std::vector<int> path;
    std::string name;
    std::string full_name;
  };
  const std::vector<EnumCase> enums = {
      {gentest::Color_EnumDescriptor(), {0}, "Color", "zelk.gentest.Color"},
      {gentest::Kinds_Mode_EnumDescriptor(), {1, 0}, "Mode", "zelk.gentest.Kinds.Mode"},
  };
  for (const EnumCase& c : enums) {
    SCOPED_TRACE(c.full_name);
    // Compares addresses, not contents: the descriptor must refer to the registered bytes
    // themselves, not to an equal copy.
    EXPECT_EQ(c.ref.compressed_file.data(), file_bytes.data());
    // Must stop the test on a mismatch, as the path is used for indexing next.
    ASSERT_EQ(c.ref.index_path, c.path);
    const google::protobuf::EnumDescriptorProto& e =
        c.path.size() == 1 ? file.enum_type(c.path[0])
                           : file.message_type(c.path[0]).enum_type(c.path[1]);
    EXPECT_EQ(e.name(), c.name);
    const EnumType* registered = FindEnum(c.full_name);
    ASSERT_NE(registered, nullptr);
    // Looks up both ways, number to name and name to number. This holds only while no two names in
    // an enum share a number.
    for (const auto& v : e.value()) {
      EXPECT_EQ(registered->name(v.number()), v.name());
      EXPECT_EQ(registered->value(v.name()), v.number());
    }
  }

  const gentest::Kinds_Inner inner;
  const DescriptorRef ref = inner.Descriptor();
  EXPECT_EQ(ref.compressed_file.data(), file_bytes.data());
  // The same path as for Mode above, but read differently: for a message the last index counts
  // nested messages, not nested enums.
  ASSERT_EQ(ref.index_path, (std::vector<int>{1, 0}));
  EXPECT_EQ(file.message_type(1).nested_type(ref.index_path[1]).name(), "Inner");
}

}  // namespace
}  // namespace zelk::proto

namespace zelk::proto {
namespace {

// Both registries are local to the test, so nothing registered here alters the counts that
// RegistryTest expects.
TEST(TypeRegistryObjectTest, InstancesSeeNothingOfEachOther) {
  TypeRegistry a;
  TypeRegistry b;
  // The unary plus turns the captureless lambda into a plain function pointer.
  const MessageFactory leaf = +[]() -> std::unique_ptr<Message> {
    return std::make_unique<gentest::Leaf>();
  };
  ASSERT_TRUE(a.RegisterType(gentest::Leaf::kFullName, leaf).has_value());
  ASSERT_TRUE(a.RegisterFile("zelk/gentest/kinds.proto", gentest::KindsProtoFileDescriptor())
                  .has_value());
  EXPECT_NE(a.NewMessageByTypeUrl("/zelk.gentest.Leaf"), nullptr);
  EXPECT_EQ(b.NewMessage(gentest::Leaf::kFullName), nullptr);
  EXPECT_TRUE(b.FileDescriptor("zelk/gentest/kinds.proto").empty());
  EXPECT_TRUE(b.RegisteredTypes().empty());
  // Nor does either reach the process's default instance or get filled from it.
  EXPECT_EQ(&DefaultTypeRegistry().RegisteredTypes(), &RegisteredTypes());
  EXPECT_EQ(a.RegisteredTypes(), std::vector<std::string>{"zelk.gentest.Leaf"});
  // A taken name keeps its first factory, in its own instance only.
  const MessageFactory other = +[]() -> std::unique_ptr<Message> {
    return std::make_unique<gentest::Node>();
  };
  EXPECT_EQ(a.RegisterType(gentest::Leaf::kFullName, other).error().Text(),
            "proto: duplicate message type registration: zelk.gentest.Leaf");
  // The name just refused in a is still free in b, so the same call succeeds there.
  EXPECT_TRUE(b.RegisterType(gentest::Leaf::kFullName, other).has_value());
}

}  // namespace
}  // namespace zelk::proto
