// The constructs that the generator writes, one function each. Every function writes through a
// protobuf io::Printer; its template is a raw string that looks like its output, filled in
// through the printer's $variables$ only.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>

#include <map>
#include <string>
#include <vector>

#include "platform/proto/gen/field_kind.h"

namespace zelk::protogen {

using google::protobuf::io::Printer;
using Vars = std::map<std::string, std::string>;

struct MessageInfo {
  const google::protobuf::Descriptor* desc;
  std::string class_name;        // "SegmentPlan", "Outer_Inner"
  std::vector<int> index_path;   // position among the file's messages, nested ones deeper
  std::vector<Field> fields;     // in declaration order
  std::vector<Field> by_number;  // in ascending field number
  // Holds a nullable message declared after it (a cycle): its destructor, which destroys that
  // incomplete type, is defined in the source instead of the class.
  bool holds_later_type = false;
  // Keeps the bytes of the fields it does not declare and writes them back after its own
  // (only google.protobuf.Any: an envelope passes on what its sender put in it).
  bool keeps_unknown = false;
};

// The variables of a field's templates: $member$, $name$ (schema name), $json_name$,
// $number$, $kind$ (KindName), $type$/$shape$ (table constants), $elem$ (C++ element type),
// $cpp_type$, $tag$/$tag_size$/$key$ (its tag as written: packed block for packed fields),
// $element_key$ (a packed field's single element), $enum_table$ and $ops$ (table pointers).
Vars FieldVars(const MessageInfo& m, const Field& f);

// Files (emit_file.cc).
void EmitHeaderPrologue(Printer& p, const google::protobuf::FileDescriptor* file);
void EmitSourcePrologue(Printer& p, const google::protobuf::FileDescriptor* file);
void EmitNamespaceEnd(Printer& p, const google::protobuf::FileDescriptor* file);
void EmitDescriptorBlob(Printer& p, const google::protobuf::FileDescriptor* file,
                        const std::string& compressed);
void EmitFileFunctionsDeclaration(Printer& p, const google::protobuf::FileDescriptor* file);
// Enums in schema order (top level first, then those nested in messages), then messages.
void EmitRegistration(Printer& p, const google::protobuf::FileDescriptor* file,
                      const std::vector<const google::protobuf::EnumDescriptor*>& enums,
                      const std::vector<MessageInfo>& messages);

// Enums (emit_enum.cc).
void EmitEnumDeclaration(Printer& p, const google::protobuf::EnumDescriptor* e);
void EmitEnumDefinitions(Printer& p, const google::protobuf::EnumDescriptor* e);

// Message classes (emit_class.cc).
void EmitForwardDeclaration(Printer& p, const MessageInfo& m);
void EmitClassDeclaration(Printer& p, const MessageInfo& m);
void EmitLifecycleMethods(Printer& p, const MessageInfo& m);

// The field table of a message and its accessor (emit_table.cc).
void EmitMessageTable(Printer& p, const MessageInfo& m);

// The codec (emit_size.cc, emit_encode.cc, emit_decode.cc).
void EmitSize(Printer& p, const MessageInfo& m);
void EmitWriteBackward(Printer& p, const MessageInfo& m);
void EmitUnmarshal(Printer& p, const MessageInfo& m);

// Services (emit_service.cc). CheckServices refuses what the emitters cannot write.
bool CheckServices(const google::protobuf::FileDescriptor* file, std::string* error);
void EmitServiceDeclarations(Printer& p, const google::protobuf::ServiceDescriptor* s);
void EmitServiceDefinitions(Printer& p, const google::protobuf::ServiceDescriptor* s);

}  // namespace zelk::protogen
