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

// "zelk.agentkey.v1" -> "zelk::agentkey::v1".
std::string Namespace(const google::protobuf::FileDescriptor* file);
// The C++ class of a message or enum within its namespace: nested types are joined with "_"
// ("Outer_Inner").
std::string ClassName(const google::protobuf::Descriptor* message);
std::string EnumName(const google::protobuf::EnumDescriptor* e);
// Fully qualified: "::zelk::storage::Params".
std::string QualifiedClassName(const google::protobuf::Descriptor* message);
std::string QualifiedEnumName(const google::protobuf::EnumDescriptor* e);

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
// the description record's accessor "Msg_ServiceDesc" and the registration "RegisterMsgServer".
std::string ServiceDescFunctionName(const google::protobuf::ServiceDescriptor* service);
std::string RegisterServerFunctionName(const google::protobuf::ServiceDescriptor* service);

}  // namespace zelk::protogen
