// Every naming rule of the generated code, in one place.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>

namespace zelk::protogen {

// Go's CamelCase of a schema name: "miner_id" -> "MinerId", "leaf_payloads_base64" ->
// "LeafPayloadsBase64"; an underscore before a digit or an upper-case letter is kept.
std::string CamelCase(std::string_view name);

// The member name of a field, which is also its name in decoder error texts: the CamelCase
// name, with "_" appended where it would clash with an operation of every message ("Size_").
std::string MemberName(const google::protobuf::FieldDescriptor* field);

// The getter of a field: "GetMinerId".
std::string GetterName(const google::protobuf::FieldDescriptor* field);

// "zelk.agentkey.v1" -> "zelk::agentkey::v1"; protobuf's well-known types ("google.protobuf")
// -> "zelk::wkt".
std::string Namespace(const google::protobuf::FileDescriptor* file);
// The C++ class of a message or enum within its namespace: nested types are joined with "_"
// ("Outer_Inner").
std::string ClassName(const google::protobuf::Descriptor* message);
std::string EnumName(const google::protobuf::EnumDescriptor* e);
// Fully qualified: "::zelk::storage::Params".
std::string QualifiedClassName(const google::protobuf::Descriptor* message);
std::string QualifiedEnumName(const google::protobuf::EnumDescriptor* e);

// Constants of the generated source. For message "Outer_Inner": its field table
// "kOuter_InnerFields", its field names "kOuter_InnerFieldNames" and the table that joins them
// "kOuter_InnerMessageTable"; for enum "Color": its named values "kColorEnumValues" and the
// table over them "kColorEnumTable", which the header declares for other files' messages.
std::string FieldTableName(const google::protobuf::Descriptor* message);
std::string FieldNamesName(const google::protobuf::Descriptor* message);
std::string MessageTableName(const google::protobuf::Descriptor* message);
std::string EnumValuesName(const google::protobuf::EnumDescriptor* e);
std::string EnumTableName(const google::protobuf::EnumDescriptor* e);
std::string QualifiedEnumTableName(const google::protobuf::EnumDescriptor* e);
// The enum's name functions: "Color_Name" and "Color_Value".
std::string EnumNameFunctionName(const google::protobuf::EnumDescriptor* e);
std::string EnumValueFunctionName(const google::protobuf::EnumDescriptor* e);
// The accessor of its descriptor: "Color_EnumDescriptor".
std::string EnumDescriptorFunctionName(const google::protobuf::EnumDescriptor* e);
// The name of a message in its decoder's error texts: its class name.
std::string DecoderErrorName(const google::protobuf::Descriptor* message);
// The gzip-compressed descriptor of the file in its source: "kStorageProtoFileDescriptor" for
// "zelk/storage/storage.proto" (named after the file, so that the sources of several files of
// a package can be compiled as one translation unit).
std::string DescriptorBlobName(const google::protobuf::FileDescriptor* file);

// "zelk/storage/storage.proto" -> "zelk/storage/storage" (+ ".zpb.h" / ".zpb.cc").
std::string OutputBase(const google::protobuf::FileDescriptor* file);
// The include line's path of a file's generated header: "proto/zelk/storage/storage.zpb.h".
std::string HeaderInclude(const google::protobuf::FileDescriptor* file);
// "zelk/storage/storage.proto" -> "RegisterStorageProtoFile".
std::string RegisterFunctionName(const google::protobuf::FileDescriptor* file);
// "zelk/storage/storage.proto" -> "StorageProtoFileDescriptor".
std::string DescriptorFunctionName(const google::protobuf::FileDescriptor* file);

// Services. For service "Msg" of package "zelk.storage" and its method "SubmitProof":
// the server interface "MsgServer";
std::string ServerInterfaceName(const google::protobuf::ServiceDescriptor* service);
// the handler adaptor "Msg_SubmitProof_Handler";
std::string HandlerName(const google::protobuf::MethodDescriptor* method);
// the full method name "/zelk.storage.Msg/SubmitProof" and its constant
// "kMsg_SubmitProof_FullMethodName";
std::string FullMethodName(const google::protobuf::MethodDescriptor* method);
std::string FullMethodConstantName(const google::protobuf::MethodDescriptor* method);
// the call-through of a method to the server "Msg_SubmitProof_CallThrough";
std::string CallThroughName(const google::protobuf::MethodDescriptor* method);
// the description record's accessor "Msg_ServiceDesc" and the registration "RegisterMsgServer";
std::string ServiceDescFunctionName(const google::protobuf::ServiceDescriptor* service);
std::string RegisterServerFunctionName(const google::protobuf::ServiceDescriptor* service);
// the source's constants: the method list "kMsg_Methods" and the record "kMsg_ServiceDesc";
std::string MethodListName(const google::protobuf::ServiceDescriptor* service);
std::string ServiceDescConstantName(const google::protobuf::ServiceDescriptor* service);
// the server interface's full name, as handlers name it in errors: "zelk.storage.MsgServer".
std::string HandlerType(const google::protobuf::ServiceDescriptor* service);

}  // namespace zelk::protogen
