// Our generated codec against stock protobuf, over randomly filled messages of every schema:
// stock protobuf encodes a message, we decode and encode it again and must give the same bytes,
// and stock protobuf must read our bytes back to an equal message. The JSON forms are checked
// the same way against stock protobuf's JSON mapping, and the compact text form against its text
// parser.
#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "platform/core/hex.h"
#include "platform/proto/json.h"
#include "platform/proto/reader.h"
#include "platform/proto/registry.h"
#include "platform/proto/tests/nested_input.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/gentest/kinds.zpb.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "proto/zelk/retrieval/v1/genesis.zpb.h"
#include "proto/zelk/retrieval/v1/node.zpb.h"
#include "proto/zelk/retrieval/v1/params.zpb.h"
#include "proto/zelk/retrieval/v1/probe.zpb.h"
#include "proto/zelk/retrieval/v1/query.zpb.h"
#include "proto/zelk/retrieval/v1/tx.zpb.h"
#include "proto/zelk/txblacklist/v1/genesis.zpb.h"
#include "proto/zelk/txblacklist/v1/params.zpb.h"
#include "proto/zelk/txblacklist/v1/query.zpb.h"
#include "proto/zelk/txblacklist/v1/surface_pause.zpb.h"
#include "proto/zelk/txblacklist/v1/tx.zpb.h"
#include "proto/zelk/storage/events.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk {
namespace {

namespace pb = google::protobuf;

// Drives the generated codec and stock protobuf over the same messages and demands that they
// agree. An importer parses the schema sources at run time, ForEachStockType hands each message
// type to a callback, and Filler builds a repeatable random stock message from a seed. The tests
// find our counterpart by full name, so all schemas must be registered before any test runs. Both
// sides then exchange bytes, JSON or text, and fixed totals at the end show that no type or seed
// was left out.
class Errors : public pb::compiler::MultiFileErrorCollector {
 public:
  // Turns a schema parse error into a test failure with its position. The failure is not fatal, so
  // the importer can report further errors.
  void AddError(const std::string& file, int line, int, const std::string& msg) override {
    ADD_FAILURE() << file << ":" << line << ": " << msg;
  }
};

// Reads a custom field option. The compiled FieldOptions type does not know such extensions, so
// their values are found among its unknown fields. The first entry with the number decides, and an
// absent option counts as false.
bool BoolOption(const pb::FieldDescriptor* f, int number) {
  const auto& unknown = f->options().GetReflection()->GetUnknownFields(f->options());
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (unknown.field(i).number() == number) return unknown.field(i).varint() != 0;
  }
  return false;
}
// Marks the string fields that carry amounts, which need canonical decimal text instead of
// arbitrary characters.
bool IsBigInt(const pb::FieldDescriptor* f) { return BoolOption(f, 51002); }
// Tests for option 51001 being present and zero. Negating BoolOption would not do, because it also
// returns false for an absent option, and a field without the option is nullable.
bool IsNonNullable(const pb::FieldDescriptor* f) {
  const auto& unknown = f->options().GetReflection()->GetUnknownFields(f->options());
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (unknown.field(i).number() == 51001) return unknown.field(i).varint() == 0;
  }
  return false;
}

// Fills a stock message through reflection with values that our encoder can reproduce byte for
// byte. Where our encoder always writes a field, the filler always sets it; elsewhere it leaves
// fields out at random to exercise the defaults.
class Filler {
 public:
  explicit Filler(uint32_t seed) : rng_(seed) {}

  // The outermost call has depth 0, and submessages are filled down to depth 3. The limit is what
  // ends the recursion for types that contain themselves.
  void Fill(pb::Message* m, int depth) {
    const pb::Descriptor* d = m->GetDescriptor();
    const pb::Reflection* r = m->GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (f->is_repeated()) {
        // Gives 0 to 3 elements, so empty lists occur too.
        const int n = static_cast<int>(Below(4));
        for (int k = 0; k < n; ++k) {
          if (f->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
            if (depth < 3) Fill(r->AddMessage(m, f), depth + 1);
          } else {
            AddScalar(m, r, f);
          }
        }
      } else if (f->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
        // Non-nullable records are always written by our encoder: stock must hold them too.
        if (IsNonNullable(f)) {
          pb::Message* sub = r->MutableMessage(m, f);
          if (depth < 3) Fill(sub, depth + 1);
        } else if (depth < 3 && Below(2) == 0) {
          Fill(r->MutableMessage(m, f), depth + 1);
        }
      } else if (IsBigInt(f)) {
        // Set without a draw for absence: our encoder writes an unset amount as 0, so a stock
        // message lacking the field would encode to fewer bytes than ours.
        r->SetString(m, f, Decimal());
      } else if (Below(3) != 0) {
        SetScalar(m, r, f);
      }
    }
  }

 private:
  // A plain remainder instead of a standard distribution, whose results may differ between
  // libraries. The slight bias does not matter here; n must not be zero.
  uint64_t Below(uint64_t n) { return rng_() % n; }
  // Mixes magnitudes so that varints of many lengths occur: a quarter of the draws lie below 200,
  // around the step from one byte to two at 128, a quarter fit 32 bits, and half use all 64.
  uint64_t Wide() {
    switch (Below(4)) {
      case 0:
        return Below(200);
      case 1:
        return rng_() & 0xffffffff;
      default:
        return rng_();
    }
  }
  // Up to 5 characters from space (32) to tilde (32 + 94 = 126). The range is valid UTF-8, as
  // string fields require, and includes the quote and the backslash, so escaping is exercised in
  // JSON and text.
  std::string Text() {
    std::string s(Below(6), ' ');
    for (char& c : s) c = static_cast<char>(' ' + Below(95));
    return s;
  }
  // Up to 39 bytes of any value, zero and invalid UTF-8 included, so it suits bytes fields only.
  std::string Blob() {
    std::string s(Below(40), '\0');
    for (char& c : s) c = static_cast<char>(Below(256));
    return s;
  }
  // Canonical decimal text below 2^256, as our encoder writes it.
  std::string Decimal() {
    // Zero is handled apart, so neither "-0" nor a leading zero can arise below. Either one would
    // come back in another spelling and break the byte comparison.
    if (Below(4) == 0) return "0";
    std::string s = Below(3) == 0 ? "-" : "";
    // At most 77 digits. The largest such number is just under 10^77, while 2^256 is about 1.16 *
    // 10^77, so the bound holds without a check; a 78th digit could exceed it.
    const uint64_t digits = 1 + Below(77);
    s += static_cast<char>('1' + Below(9));
    for (uint64_t i = 1; i < digits; ++i) s += static_cast<char>('0' + Below(10));
    return s;
  }
  // Never zero, since x / 7 + 0.5 = 0 would need x = -3.5. It is also always finite, so neither
  // NaN nor infinity reaches the equality checks.
  double Real() { return static_cast<double>(static_cast<int64_t>(Wide())) / 7.0 + 0.5; }

  void SetScalar(pb::Message* m, const pb::Reflection* r, const pb::FieldDescriptor* f) {
    using F = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case F::CPPTYPE_INT32:
        r->SetInt32(m, f, static_cast<int32_t>(Wide()));
        break;
      case F::CPPTYPE_INT64:
        r->SetInt64(m, f, static_cast<int64_t>(Wide()));
        break;
      case F::CPPTYPE_UINT32:
        r->SetUInt32(m, f, static_cast<uint32_t>(Wide()));
        break;
      case F::CPPTYPE_UINT64:
        r->SetUInt64(m, f, Wide());
        break;
      case F::CPPTYPE_BOOL:
        // Always true, because false is the default; the false case comes from the fields that
        // Fill leaves out.
        r->SetBool(m, f, true);
        break;
      case F::CPPTYPE_ENUM:
        // Draws -2 to 2, so negative and possibly undeclared numbers occur as well. The cast comes
        // before the subtraction, which would otherwise wrap around as unsigned.
        r->SetEnumValue(m, f, static_cast<int>(Below(5)) - 2);
        break;
      case F::CPPTYPE_FLOAT:
        r->SetFloat(m, f, static_cast<float>(Real()));
        break;
      case F::CPPTYPE_DOUBLE:
        r->SetDouble(m, f, Real());
        break;
      case F::CPPTYPE_STRING:
        // String and bytes fields share one C++ type in reflection, so the declared type has to
        // choose the generator.
        r->SetString(m, f, f->type() == F::TYPE_BYTES ? Blob() : Text());
        break;
      default:
        break;
    }
  }

  // The counterpart of SetScalar for list elements. Unlike a single field, an element is written
  // even when it holds the default value.
  void AddScalar(pb::Message* m, const pb::Reflection* r, const pb::FieldDescriptor* f) {
    using F = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case F::CPPTYPE_INT32:
        r->AddInt32(m, f, static_cast<int32_t>(Wide()));
        break;
      case F::CPPTYPE_INT64:
        r->AddInt64(m, f, static_cast<int64_t>(Wide()));
        break;
      case F::CPPTYPE_UINT32:
        r->AddUInt32(m, f, static_cast<uint32_t>(Wide()));
        break;
      case F::CPPTYPE_UINT64:
        r->AddUInt64(m, f, Wide());
        break;
      case F::CPPTYPE_BOOL:
        // Both values are useful here, since a false element takes up its place in the list.
        r->AddBool(m, f, Below(2) == 0);
        break;
      case F::CPPTYPE_ENUM:
        r->AddEnumValue(m, f, static_cast<int>(Below(5)) - 2);
        break;
      case F::CPPTYPE_FLOAT:
        r->AddFloat(m, f, static_cast<float>(Real()));
        break;
      case F::CPPTYPE_DOUBLE:
        r->AddDouble(m, f, Real());
        break;
      case F::CPPTYPE_STRING:
        // Amount lists are recognised here, whereas a single amount is already handled in Fill and
        // does not reach SetScalar.
        r->AddString(m, f, IsBigInt(f) ? Decimal() : f->type() == F::TYPE_BYTES ? Blob() : Text());
        break;
      default:
        break;
    }
  }

  // The only state. Each draw moves it on, so adding a draw or a schema field changes all later
  // values for the same seed.
  std::mt19937_64 rng_;
};

class StockCrosscheckTest : public ::testing::Test {
 protected:
  // Registers the files of both schema lists below. A file listed there but not registered here
  // would make NewMessage return null for its types.
  static void SetUpTestSuite() {
    ASSERT_TRUE(storage::RegisterStorageProtoFile().has_value());
    ASSERT_TRUE(storage::RegisterEventsProtoFile().has_value());
    ASSERT_TRUE(storage::RegisterGenesisProtoFile().has_value());
    ASSERT_TRUE(storage::RegisterTxProtoFile().has_value());
    ASSERT_TRUE(storage::RegisterQueryProtoFile().has_value());
    ASSERT_TRUE(gentest::RegisterKindsProtoFile().has_value());
    ASSERT_TRUE(agentkey::v1::RegisterAgentkeyProtoFile().has_value());
    ASSERT_TRUE(moderation::v1::RegisterOstrelProtoFile().has_value());
    ASSERT_TRUE(multisig::v1::RegisterMultisigProtoFile().has_value());
    ASSERT_TRUE(retrieval::v1::RegisterGenesisProtoFile().has_value());
    ASSERT_TRUE(retrieval::v1::RegisterNodeProtoFile().has_value());
    ASSERT_TRUE(retrieval::v1::RegisterParamsProtoFile().has_value());
    ASSERT_TRUE(retrieval::v1::RegisterProbeProtoFile().has_value());
    ASSERT_TRUE(retrieval::v1::RegisterQueryProtoFile().has_value());
    ASSERT_TRUE(retrieval::v1::RegisterTxProtoFile().has_value());
    ASSERT_TRUE(txblacklist::v1::RegisterGenesisProtoFile().has_value());
    ASSERT_TRUE(txblacklist::v1::RegisterParamsProtoFile().has_value());
    ASSERT_TRUE(txblacklist::v1::RegisterQueryProtoFile().has_value());
    ASSERT_TRUE(txblacklist::v1::RegisterSurfacePauseProtoFile().has_value());
    ASSERT_TRUE(txblacklist::v1::RegisterTxProtoFile().has_value());
  }
};

// Import paths, relative to the roots mapped in ForEachStockType. A new entry needs a registration
// above and its type count in kTypes.
const std::vector<std::string> kSchemaFiles = {
    "zelk/storage/storage.proto", "zelk/storage/events.proto", "zelk/storage/genesis.proto",
    "zelk/storage/tx.proto",      "zelk/storage/query.proto",  "zelk/gentest/kinds.proto",
    "zelk/agentkey/v1/agentkey.proto", "zelk/moderation/v1/ostrel.proto",
    "zelk/retrieval/v1/genesis.proto", "zelk/retrieval/v1/node.proto",
    "zelk/retrieval/v1/params.proto", "zelk/retrieval/v1/probe.proto",
    "zelk/retrieval/v1/query.proto", "zelk/retrieval/v1/tx.proto",
    "zelk/txblacklist/v1/genesis.proto", "zelk/txblacklist/v1/params.proto",
    "zelk/txblacklist/v1/query.proto", "zelk/txblacklist/v1/surface_pause.proto",
    "zelk/txblacklist/v1/tx.proto"};
// The schemas with lists of Any, whose JSON form needs their inner types resolved: the binary
// and text forms only.
const std::vector<std::string> kAnySchemaFiles = {"zelk/multisig/v1/multisig.proto"};

// Calls `check` for every message type of `files` (nested types included) with its stock
// descriptor and prototype; returns the number of types visited.
int ForEachStockType(const std::function<void(const pb::Descriptor*, const pb::Message*)>& check,
                     const std::vector<std::string>& files = kSchemaFiles) {
  const char* src = std::getenv("ZELK_SOURCE_DIR");
  EXPECT_NE(src, nullptr);
  // Without the source directory nothing can be imported. Returning 0 also makes the callers'
  // totals fail, so the run cannot pass unnoticed.
  if (src == nullptr) return 0;
  pb::compiler::DiskSourceTree tree;
  // All roots share the empty virtual prefix and are searched in this order, so the project's own
  // schemas win over files of the same name further down.
  tree.MapPath("", std::string(src) + "/proto");
  tree.MapPath("", std::string(src) + "/platform/proto/gen/tests/testdata");
  tree.MapPath("", "/usr/include");
  Errors errors;
  // The importer owns the descriptors and the factory owns the prototypes, and both end with this
  // call. The callback must not keep either, nor any message made from them.
  pb::compiler::Importer importer(&tree, &errors);
  pb::DynamicMessageFactory factory;
  int types = 0;
  for (const std::string& file : files) {
    const pb::FileDescriptor* fd = importer.Import(file);
    EXPECT_NE(fd, nullptr) << file;
    // A file that fails to import is reported and passed over, so the remaining ones are still
    // checked.
    if (fd == nullptr) continue;
    std::vector<const pb::Descriptor*> all;
    for (int i = 0; i < fd->message_type_count(); ++i) {
      all.push_back(fd->message_type(i));
      // Collects the types declared directly inside a top-level message, one level down.
      for (int j = 0; j < fd->message_type(i)->nested_type_count(); ++j) {
        all.push_back(fd->message_type(i)->nested_type(j));
      }
    }
    for (const pb::Descriptor* d : all) {
      SCOPED_TRACE(d->full_name());
      // A fatal assertion inside the callback leaves only the callback, so the walk goes on to the
      // next type and still counts this one.
      check(d, factory.GetPrototype(d));
      ++types;
    }
  }
  return types;
}

// The terms follow the order of kSchemaFiles, with one sum for each of the retrieval and
// txblacklist packages. The total is 307 and has to be raised when a schema gains a message type.
constexpr int kTypes = 11 + 2 + 2 + 58 + 86 + 6 + 36 + 48 + 39 + 19;
constexpr int kAnyTypes = 22;
// Each type is tried with seeds 0 to 149, which makes 307 * 150 = 46050 samples for kSchemaFiles
// alone.
constexpr uint32_t kSeeds = 150;

// A randomly filled stock message and its stock encoding.
struct StockSample {
  std::unique_ptr<pb::Message> message;
  std::string bytes;
};
StockSample RandomStock(const pb::Descriptor* d, const pb::Message* prototype, uint32_t seed) {
  StockSample s{std::unique_ptr<pb::Message>(prototype->New()), {}};
  // Combines seed and type so that the types of a file do not all start from the same random
  // stream. With seed 2 and index 5 the generator starts from 2 * 7919 + 5 = 15843, so a reported
  // seed and type reproduce the sample.
  Filler(seed * 7919 + static_cast<uint32_t>(d->index())).Fill(s.message.get(), 0);
  EXPECT_TRUE(s.message->SerializeToString(&s.bytes));
  return s;
}

TEST_F(StockCrosscheckTest, RandomMessagesEncodeAlike) {
  std::vector<std::string> files = kSchemaFiles;
  // Lists of Any can be compared as bytes and text without resolving the inner types, so the
  // multisig schema takes part here.
  files.insert(files.end(), kAnySchemaFiles.begin(), kAnySchemaFiles.end());
  int checked = 0;
  const int types = ForEachStockType([&](const pb::Descriptor* d, const pb::Message* prototype) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
      const auto [stock, stock_bytes] = RandomStock(d, prototype, seed);
      // Refers to stock_bytes without copying, so it is valid only within this iteration.
      const core::ByteView view = core::AsBytes(stock_bytes);

      std::unique_ptr<proto::Message> ours = proto::NewMessage(d->full_name());
      ASSERT_NE(ours, nullptr);
      auto st = ours->Unmarshal(view);
      ASSERT_TRUE(st.has_value()) << st.error().Text() << " seed " << seed;
      auto our_bytes = ours->Marshal();
      ASSERT_TRUE(our_bytes.has_value());
      // Compared as hex so that a failure shows readable bytes. Equality also proves that field
      // order and the omission of defaults match stock.
      ASSERT_EQ(core::HexEncode(*our_bytes), core::HexEncode(view)) << "seed " << seed;

      std::unique_ptr<pb::Message> back(prototype->New());
      ASSERT_TRUE(back->ParseFromArray(our_bytes->data(), static_cast<int>(our_bytes->size())));
      // Equal bytes alone would not show that stock accepts them, so the decoded message is
      // compared with the one that was filled.
      EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*stock, *back)) << "seed " << seed;

      // Decodes into a new instance to show that our own output is stable, in bytes as well as in
      // text.
      std::unique_ptr<proto::Message> again = ours->New();
      ASSERT_TRUE(again->Unmarshal(*our_bytes).has_value());
      EXPECT_EQ(again->Marshal().value(), *our_bytes);
      EXPECT_EQ(again->String(), ours->String());

      // Our compact text form reads back in stock protobuf's text parser.
      std::unique_ptr<pb::Message> from_text(prototype->New());
      ASSERT_TRUE(pb::TextFormat::ParseFromString(ours->String(), from_text.get()))
          << "seed " << seed << ": " << ours->String();
      EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*stock, *from_text))
          << "seed " << seed << ": " << ours->String();
      // Reached only when no fatal assertion left the callback, so the total checked below proves
      // that every sample ran to its end.
      ++checked;
    }
  }, files);
  EXPECT_EQ(types, kTypes + kAnyTypes);
  EXPECT_EQ(checked, static_cast<int>(kSeeds) * (kTypes + kAnyTypes));
}

// An Any envelope's undeclared fields survive our decoding and encoding exactly as stock
// protobuf keeps them: stock reads our bytes and writes the same bytes back.
TEST_F(StockCrosscheckTest, AnyEnvelopeKeepsUndeclaredFieldsLikeStock) {
  // A proposal whose one message envelope carries field 3 (varint 7) and field 9 (bytes "z")
  // after its type URL and value.
  const core::Bytes in = *core::HexDecode("220c0a022f7412017618074a017a");
  multisig::v1::Proposal ours;
  // The envelope is field 4 with 12 bytes: 0a022f74 is the URL "/t", 120176 the value "v", 1807 is
  // field 3 and 4a017a is field 9.
  ASSERT_TRUE(ours.Unmarshal(in).has_value());
  const core::Bytes our_bytes = *ours.Marshal();
  EXPECT_EQ(core::HexEncode(our_bytes), core::HexEncode(in));
  int found = 0;
  ForEachStockType([&](const pb::Descriptor* d, const pb::Message* prototype) {
    if (d->full_name() != "zelk.multisig.v1.Proposal") return;
    // Counts matches so that a renamed type fails at the end instead of silently comparing
    // nothing.
    ++found;
    std::unique_ptr<pb::Message> stock(prototype->New());
    ASSERT_TRUE(stock->ParseFromArray(our_bytes.data(), static_cast<int>(our_bytes.size())));
    std::string again;
    ASSERT_TRUE(stock->SerializeToString(&again));
    EXPECT_EQ(core::HexEncode(core::AsBytes(again)), core::HexEncode(in));
  }, kAnySchemaFiles);
  EXPECT_EQ(found, 1);
}

// Both of our JSON forms against stock protobuf's JSON mapping: what stock writes (lowerCamel
// names or schema names) we read to the same message, and what we write in either form stock
// reads back to the message it started from.
TEST_F(StockCrosscheckTest, RandomMessagesInJsonAlike) {
  pb::util::JsonParseOptions strict;
  // Makes stock refuse a key it does not know, so a wrongly spelled name in our output fails
  // instead of being dropped.
  strict.ignore_unknown_fields = false;
  int checked = 0;
  const int types = ForEachStockType([&](const pb::Descriptor* d, const pb::Message* prototype) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
      const auto [stock, stock_bytes] = RandomStock(d, prototype, seed);
      const std::string want = core::HexEncode(core::AsBytes(stock_bytes));

      // False makes stock print lowerCamel names and true the schema names; our reader has to take
      // both.
      for (bool proto_names : {false, true}) {
        pb::util::JsonPrintOptions print;
        print.preserve_proto_field_names = proto_names;
        std::string text;
        ASSERT_TRUE(pb::util::MessageToJsonString(*stock, &text, print).ok());
        std::unique_ptr<proto::Message> ours = proto::NewMessage(d->full_name());
        auto st = proto::UnmarshalJson(text, *ours);
        ASSERT_TRUE(st.has_value()) << st.error().Text() << " seed " << seed << ": " << text;
        // Comparing bytes covers the whole message at once, including amounts and records that
        // must be present.
        EXPECT_EQ(core::HexEncode(ours->Marshal().value()), want)
            << "seed " << seed << ": " << text;
      }

      // Starts from the binary form, so the writer checks below do not rest on our JSON reader.
      std::unique_ptr<proto::Message> ours = proto::NewMessage(d->full_name());
      ASSERT_TRUE(ours->Unmarshal(core::AsBytes(stock_bytes)).has_value());
      for (proto::JsonStyle style : {proto::JsonStyle::kPlain, proto::JsonStyle::kProto}) {
        const std::string text = ours->ToJson(style).dump();
        std::unique_ptr<pb::Message> back(prototype->New());
        const auto status = pb::util::JsonStringToMessage(text, back.get(), strict);
        ASSERT_TRUE(status.ok()) << status.ToString() << " seed " << seed << ": " << text;
        EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*stock, *back))
            << "seed " << seed << ": " << text;
        // Our reader must also take back what our writer produced, in both styles.
        std::unique_ptr<proto::Message> again = ours->New();
        auto st = proto::UnmarshalJson(text, *again);
        ASSERT_TRUE(st.has_value()) << st.error().Text() << " seed " << seed << ": " << text;
        EXPECT_EQ(core::HexEncode(again->Marshal().value()), want) << "seed " << seed;
      }
      ++checked;
    }
  });
  EXPECT_EQ(types, kTypes);
  EXPECT_EQ(checked, static_cast<int>(kSeeds) * kTypes);
}

// Our decoders' nesting limit is stock protobuf's default recursion limit: both read messages
// nested kMaxNestingDepth levels deep and both refuse one level more.
TEST_F(StockCrosscheckTest, NestingLimitAgreesWithStock) {
  // A cycle holds the tags used in turn from level to level. fa01 is field 31 of a type that
  // contains itself, while Node alternates between fields 2 and 1, so that both a list and a
  // single field are nested.
  const struct {
    const char* type;
    std::vector<std::string> cycle;
  } cases[] = {
      {"zelk.gentest.Kinds", {"\xfa\x01"}},     // child
      {"zelk.gentest.Node", {"\x12", "\x0a"}},  // branches, then target
  };
  int compared = 0;
  ForEachStockType([&](const pb::Descriptor* d, const pb::Message* prototype) {
    for (const auto& c : cases) {
      if (d->full_name() != c.type) continue;
      for (int depth : {proto::kMaxNestingDepth, proto::kMaxNestingDepth + 1}) {
        SCOPED_TRACE(depth);
        const core::Bytes input = proto::testing::Nested(depth, c.cycle);
        std::unique_ptr<pb::Message> stock(prototype->New());
        // Not asserted, because refusal is the expected result at the greater depth.
        const bool stock_ok = stock->ParseFromArray(input.data(), static_cast<int>(input.size()));
        std::unique_ptr<proto::Message> ours = proto::NewMessage(c.type);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours->Unmarshal(input).has_value(), stock_ok);
        // Pins the stock result itself. Without this, both decoders refusing at either depth would
        // count as agreement.
        EXPECT_EQ(stock_ok, depth == proto::kMaxNestingDepth);
        ++compared;
      }
    }
  });
  // Two types at two depths each; a smaller count means that a type name was not found.
  EXPECT_EQ(compared, 4);
}

}  // namespace
}  // namespace zelk
