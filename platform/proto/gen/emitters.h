// The constructs that the generator writes, one function each. Every function writes through a
// protobuf io::Printer; its template is a raw string that looks like its output.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>

#include <string>
#include <vector>

#include "platform/proto/gen/field_kind.h"

namespace zelk::protogen {

using google::protobuf::io::Printer;

struct MessageInfo {
  const google::protobuf::Descriptor* desc;
  std::string class_name;        // "SegmentPlan", "Outer_Inner"
  std::vector<int> index_path;   // position among the file's messages, nested ones deeper
  std::vector<Field> fields;     // in declaration order
  std::vector<Field> by_number;  // in ascending field number
  // Holds a nullable message declared after it (a cycle): its destructor, which destroys that
  // incomplete type, is defined in the source instead of the class.
  bool holds_later_type = false;
};

// Header parts.
void EmitEnumDeclaration(Printer& p, const google::protobuf::EnumDescriptor* e);
void EmitForwardDeclaration(Printer& p, const MessageInfo& m);
void EmitClassDeclaration(Printer& p, const MessageInfo& m);
void EmitFileFunctionsDeclaration(Printer& p, const google::protobuf::FileDescriptor* file);

// Source parts.
void EmitEnumDefinitions(Printer& p, const google::protobuf::EnumDescriptor* e);
void EmitDescriptorBlob(Printer& p, const std::string& compressed);
void EmitLifecycleMethods(Printer& p, const MessageInfo& m);
void EmitDescriptorMethod(Printer& p, const MessageInfo& m);
void EmitSize(Printer& p, const MessageInfo& m);
void EmitWriteBackward(Printer& p, const MessageInfo& m);
void EmitUnmarshal(Printer& p, const MessageInfo& m);
void EmitString(Printer& p, const MessageInfo& m);
void EmitJson(Printer& p, const MessageInfo& m);
void EmitFieldLookup(Printer& p, const MessageInfo& m);
// Enums in schema order (top level first, then those nested in messages), then messages.
void EmitRegistration(Printer& p, const google::protobuf::FileDescriptor* file,
                      const std::vector<const google::protobuf::EnumDescriptor*>& enums,
                      const std::vector<MessageInfo>& messages);

// Services (emit_service.cc). CheckServices refuses what the emitters cannot write.
bool CheckServices(const google::protobuf::FileDescriptor* file, std::string* error);
// The server interface's full name: "zelk.storage.MsgServer".
std::string HandlerType(const google::protobuf::ServiceDescriptor* s);
void EmitServiceDeclarations(Printer& p, const google::protobuf::ServiceDescriptor* s);
void EmitServiceDefinitions(Printer& p, const google::protobuf::ServiceDescriptor* s);

}  // namespace zelk::protogen
