// The code generator behind protoc-gen-zelk. For each schema file it writes <name>.zpb.h and
// <name>.zpb.cc: one final class per message (fields as public members with their CamelCase
// names, getters, the encoder, size function and decoder, the text form), open enums, and the
// registration function of the file.
#pragma once

#include <google/protobuf/compiler/code_generator.h>

#include <string>

namespace zelk::protogen {

class Generator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context,
                std::string* error) const override;
  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

}  // namespace zelk::protogen
