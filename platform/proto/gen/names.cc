/*
 * Derives from descriptors the C++ identifiers, paths and strings that the generator writes. The
 * emitters call the same function for a definition and for each use of it, so the two agree, and a
 * change of pattern here changes both. Names of messages and enums start from the full schema name
 * without its package, with nested levels joined by underscores. Names that belong to a file start
 * from its base name in CamelCase. The results depend on the descriptor alone.
 */
#include "platform/proto/gen/names.h"

#include <array>

namespace zelk::protogen {
namespace {

// These two tests cover ASCII only and do not depend on the locale, unlike the functions of
// <cctype>.
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Operations of every generated message whose names a field may not take.
constexpr std::array<std::string_view, 7> kReserved = {
    "Reset", "String", "ProtoMessage", "Marshal", "Unmarshal", "Descriptor", "Size"};

// The full name must begin with the package. For a.b.Outer.Inner in package a.b, the package and
// the dot after it are removed and the result is Outer_Inner.
std::string Joined(std::string_view full_name, std::string_view package) {
  std::string_view rest = full_name;
  if (!package.empty()) rest.remove_prefix(package.size() + 1);
  std::string out;
  for (char c : rest) out += c == '.' ? '_' : c;
  return out;
}

// Drops the directories and the extension: a/segment_plan.proto becomes segment_plan.
std::string BaseName(const google::protobuf::FileDescriptor* file) {
  std::string_view name = file->name();
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".proto")) name.remove_suffix(6);
  return std::string(name);
}

}  // namespace

// Each word starts with a capital and keeps its lower-case tail: segment_plan becomes SegmentPlan.
std::string CamelCase(std::string_view s) {
  std::string t;
  size_t i = 0;
  // A leading underscore becomes X, so that the name still starts with a capital letter: _id gives
  // XId.
  if (!s.empty() && s[0] == '_') {
    t += 'X';
    ++i;
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    // An underscore is dropped only before a lower-case letter, which then becomes a capital.
    // Before a digit, a capital or the end it stays, so field_1 gives Field_1.
    if (c == '_' && i + 1 < s.size() && IsLower(s[i + 1])) continue;
    if (IsDigit(c)) {
      t += c;
      // A digit takes no lower-case tail, so a letter after it starts a new word: sha256sum gives
      // Sha256Sum.
      continue;
    }
    if (IsLower(c)) c = static_cast<char>(c - 'a' + 'A');
    t += c;
    while (i + 1 < s.size() && IsLower(s[i + 1])) t += s[++i];
  }
  return t;
}

std::string MemberName(const google::protobuf::FieldDescriptor* field) {
  std::string name = CamelCase(field->name());
  // The comparison is made on the CamelCase form, so a field size, which becomes Size, is held in
  // Size_.
  for (std::string_view r : kReserved) {
    if (name == r) return name + "_";
  }
  return name;
}

std::string GetterName(const google::protobuf::FieldDescriptor* field) {
  // Building on MemberName carries the added underscore over: the getter of a field size is
  // GetSize_.
  return "Get" + MemberName(field);
}

std::string Namespace(const google::protobuf::FileDescriptor* file) {
  // Our classes of protobuf's well-known types must not take the namespace of libprotobuf's
  // own, which a program may link beside them.
  if (file->package() == "google.protobuf") return "zelk::wkt";
  // Each dot of the package opens a nested namespace, so a.b becomes a::b.
  std::string out;
  for (char c : file->package()) {
    if (c == '.') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ClassName(const google::protobuf::Descriptor* message) {
  return Joined(message->full_name(), message->file()->package());
}

std::string EnumName(const google::protobuf::EnumDescriptor* e) {
  return Joined(e->full_name(), e->file()->package());
}

// The leading colons start the lookup at the global namespace, so a nested namespace with the same
// name cannot capture the reference.
std::string QualifiedClassName(const google::protobuf::Descriptor* message) {
  return "::" + Namespace(message->file()) + "::" + ClassName(message);
}

std::string QualifiedEnumName(const google::protobuf::EnumDescriptor* e) {
  return "::" + Namespace(e->file()) + "::" + EnumName(e);
}

std::string FieldTableName(const google::protobuf::Descriptor* message) {
  return "k" + ClassName(message) + "Fields";
}

std::string FieldNamesName(const google::protobuf::Descriptor* message) {
  return "k" + ClassName(message) + "FieldNames";
}

std::string MessageTableName(const google::protobuf::Descriptor* message) {
  return "k" + ClassName(message) + "MessageTable";
}

std::string EnumValuesName(const google::protobuf::EnumDescriptor* e) {
  return "k" + EnumName(e) + "EnumValues";
}

std::string EnumTableName(const google::protobuf::EnumDescriptor* e) {
  return "k" + EnumName(e) + "EnumTable";
}

// A field may use an enum from another package, so FieldVars needs the table's name with its
// namespace.
std::string QualifiedEnumTableName(const google::protobuf::EnumDescriptor* e) {
  return "::" + Namespace(e->file()) + "::" + EnumTableName(e);
}

std::string EnumNameFunctionName(const google::protobuf::EnumDescriptor* e) {
  return EnumName(e) + "_Name";
}

std::string EnumValueFunctionName(const google::protobuf::EnumDescriptor* e) {
  return EnumName(e) + "_Value";
}

std::string EnumDescriptorFunctionName(const google::protobuf::EnumDescriptor* e) {
  return EnumName(e) + "_EnumDescriptor";
}

std::string DecoderErrorName(const google::protobuf::Descriptor* message) {
  return ClassName(message);
}

std::string DescriptorBlobName(const google::protobuf::FileDescriptor* file) {
  return "k" + CamelCase(BaseName(file)) + "ProtoFileDescriptor";
}

std::string OutputBase(const google::protobuf::FileDescriptor* file) {
  std::string_view name = file->name();
  if (name.ends_with(".proto")) name.remove_suffix(6);
  return std::string(name);
}

// Includes are rooted at proto/, so the generated headers must be reachable under a directory of
// that name on the include path.
std::string HeaderInclude(const google::protobuf::FileDescriptor* file) {
  return "proto/" + OutputBase(file) + ".zpb.h";
}

std::string RegisterFunctionName(const google::protobuf::FileDescriptor* file) {
  return "Register" + CamelCase(BaseName(file)) + "ProtoFile";
}

// Differs from DescriptorBlobName only by the missing k, which lets the function and the constant
// stand in one namespace.
std::string DescriptorFunctionName(const google::protobuf::FileDescriptor* file) {
  return CamelCase(BaseName(file)) + "ProtoFileDescriptor";
}

std::string ServerInterfaceName(const google::protobuf::ServiceDescriptor* service) {
  return service->name() + "Server";
}

// The service name keeps handlers apart when two services have a method of the same name.
std::string HandlerName(const google::protobuf::MethodDescriptor* method) {
  return method->service()->name() + "_" + method->name() + "_Handler";
}

// This is the path by which gRPC addresses a method. The service's full name includes the package,
// so method Get of service Plans in package a.b gives /a.b.Plans/Get.
std::string FullMethodName(const google::protobuf::MethodDescriptor* method) {
  return "/" + method->service()->full_name() + "/" + method->name();
}

std::string FullMethodConstantName(const google::protobuf::MethodDescriptor* method) {
  return "k" + method->service()->name() + "_" + method->name() + "_FullMethodName";
}

std::string CallThroughName(const google::protobuf::MethodDescriptor* method) {
  return method->service()->name() + "_" + method->name() + "_CallThrough";
}

std::string MethodListName(const google::protobuf::ServiceDescriptor* service) {
  return "k" + service->name() + "_Methods";
}

std::string ServiceDescConstantName(const google::protobuf::ServiceDescriptor* service) {
  return "k" + service->name() + "_ServiceDesc";
}

// This is a dotted name and not a C++ type: service Plans in package a.b gives a.b.PlansServer,
// and without a package just PlansServer.
std::string HandlerType(const google::protobuf::ServiceDescriptor* service) {
  const std::string& package = service->file()->package();
  return (package.empty() ? "" : package + ".") + ServerInterfaceName(service);
}

std::string ServiceDescFunctionName(const google::protobuf::ServiceDescriptor* service) {
  return service->name() + "_ServiceDesc";
}

std::string RegisterServerFunctionName(const google::protobuf::ServiceDescriptor* service) {
  return "Register" + service->name() + "Server";
}

}  // namespace zelk::protogen
