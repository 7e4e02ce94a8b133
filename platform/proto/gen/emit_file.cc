// File-level parts of the source: enum name tables, the compressed descriptor, Descriptor()
// and the registration function.
#include <map>
#include <string>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

// "1, 0": the indices of the enclosing messages from the outermost, then the enum's own.
std::string EnumIndexPath(const google::protobuf::EnumDescriptor* e) {
  // The enum's own index goes in first and ends up last, as each enclosing message is put in front
  // of it: enum 0 in message 1 gives "1, 0".
  std::string path = std::to_string(e->index());
  for (const google::protobuf::Descriptor* d = e->containing_type(); d != nullptr;
       d = d->containing_type()) {
    path = std::to_string(d->index()) + ", " + path;
  }
  return path;
}

}  // namespace

void EmitEnumDefinitions(Printer& p, const google::protobuf::EnumDescriptor* e) {
  std::map<std::string, std::string> v{{"name", EnumName(e)}};
  p.Print(v, R"(std::string_view $name$_Name($name$ v) {
  switch (static_cast<int32_t>(v)) {
)");
  for (int i = 0; i < e->value_count(); ++i) {
    // Aliases share a number: the first name wins.
    bool first = true;
    // A second case label with the same number would not compile. With A = 0, B = 1 and C = 1, the
    // check for C finds B's number, so only B gets a case and the number 1 is named "B".
    for (int j = 0; j < i; ++j) first &= e->value(j)->number() != e->value(i)->number();
    if (!first) continue;
    p.Print("    case $n$: return \"$value$\";\n", "n", std::to_string(e->value(i)->number()),
            "value", e->value(i)->name());
  }
  // An open enum can hold a number without a case, and the default answers it with an empty view.
  p.Print(v, R"(    default: return {};
  }
}

std::optional<$name$> $name$_Value(std::string_view name) {
)");
  // Aliases are kept in this direction: in the example above both "B" and "C" give 1.
  for (int i = 0; i < e->value_count(); ++i) {
    p.Print("  if (name == \"$value$\") return static_cast<$name$>($n$);\n", "value",
            e->value(i)->name(), "name", EnumName(e), "n", std::to_string(e->value(i)->number()));
  }
  p.Print("  return std::nullopt;\n}\n\n");
  p.Print(R"(::zelk::proto::DescriptorRef $name$_EnumDescriptor() {
  return {::zelk::core::ByteView(kFileDescriptor, sizeof kFileDescriptor), {$path$}};
}

)",
          "name", EnumName(e), "path", EnumIndexPath(e));
}

// The enum, message and registration functions print sizeof kFileDescriptor, so the complete array
// has to be visible before their output in the generated source.
void EmitDescriptorBlob(Printer& p, const std::string& compressed) {
  p.Print("// The gzip-compressed serialized FileDescriptorProto of this file.\n");
  p.Print("const uint8_t kFileDescriptor[] = {\n");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  for (size_t i = 0; i < compressed.size(); ++i) {
    // Plain char may be signed, and a negative value would index outside kHex. As unsigned, the
    // byte 0x9c splits into 9 and 12 and prints as "0x9c,".
    const auto u = static_cast<unsigned char>(compressed[i]);
    line += "0x";
    line += kHex[u >> 4];
    line += kHex[u & 15];
    line += ",";
    // A row ends after 16 bytes or at the last byte, so 20 bytes give rows of 16 and 4, and
    // exactly 16 give one row.
    if (i % 16 == 15 || i + 1 == compressed.size()) {
      p.Print("    $line$\n", "line", line);
      line.clear();
    } else {
      line += " ";
    }
  }
  p.Print("};\n\n");
}

// Reset assigns a default-constructed object, so a member with a default value returns to it
// without being listed here.
void EmitLifecycleMethods(Printer& p, const MessageInfo& m) {
  p.Print(R"(void $name$::Reset() { *this = $name$(); }

std::unique_ptr<::zelk::proto::Message> $name$::New() const {
  return std::make_unique<$name$>();
}

)",
          "name", m.class_name);
  // Defaulting the destructor in the source delays its compilation to a point where types declared
  // later in the header are complete.
  if (m.holds_later_type) p.Print("$name$::~$name$() = default;\n\n", "name", m.class_name);
}

void EmitDescriptorMethod(Printer& p, const MessageInfo& m) {
  std::string path;
  // The separator is added only once the path has content, so {1, 0} becomes "1, 0" with no
  // leading comma.
  for (int i : m.index_path) path += (path.empty() ? "" : ", ") + std::to_string(i);
  p.Print(R"(::zelk::proto::DescriptorRef $name$::Descriptor() const {
  return {::zelk::core::ByteView(kFileDescriptor, sizeof kFileDescriptor), {$path$}};
}

)",
          "name", m.class_name, "path", path);
}

// The generated function registers enums, then message types, then the file, and returns at the
// first error. It does not undo the registrations that succeeded before that error.
void EmitRegistration(Printer& p, const google::protobuf::FileDescriptor* file,
                      const std::vector<const google::protobuf::EnumDescriptor*>& enums,
                      const std::vector<MessageInfo>& messages) {
  std::map<std::string, std::string> v{{"register", RegisterFunctionName(file)},
                                       {"descriptor", DescriptorFunctionName(file)},
                                       {"file", file->name()}};
  p.Print(v, R"(::zelk::core::ByteView $descriptor$() {
  return ::zelk::core::ByteView(kFileDescriptor, sizeof kFileDescriptor);
}

::zelk::core::Status $register$() {
)");
  p.Indent();
  for (const google::protobuf::EnumDescriptor* e : enums) {
    // The lambdas adapt the typed name functions to plain int32_t signatures, so one registry
    // entry type fits different enums. They capture nothing, which lets the unary plus turn them
    // into function pointers.
    p.Print(R"(RETURN_IF_ERROR(::zelk::proto::RegisterEnum(
    "$full_name$",
    {+[](int32_t v) { return $name$_Name(static_cast<$name$>(v)); },
     +[](std::string_view n) -> std::optional<int32_t> {
       const std::optional<$name$> v = $name$_Value(n);
       return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
     },
     &$name$_EnumDescriptor}));
)",
            "full_name", e->full_name(), "name", EnumName(e));
  }
  for (const MessageInfo& m : messages) {
    // The return type is spelled out because make_unique gives a pointer to the concrete class,
    // while the factory has to return a pointer to the base.
    p.Print(R"(RETURN_IF_ERROR(::zelk::proto::RegisterType(
    $name$::kFullName,
    +[]() -> std::unique_ptr<::zelk::proto::Message> { return std::make_unique<$name$>(); }));
)",
            "name", m.class_name);
  }
  p.Print(v, "return ::zelk::proto::RegisterFile(\"$file$\", $descriptor$());\n");
  p.Outdent();
  p.Print("}\n\n");
}

}  // namespace zelk::protogen
