// protoc-gen-zelk: generates our C++ message family from .proto files.
#include <google/protobuf/compiler/plugin.h>

#include "platform/proto/gen/generator.h"

int main(int argc, char** argv) {
  zelk::protogen::Generator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
