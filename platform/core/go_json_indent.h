// JSON text as Go's json.MarshalIndent(v, "", "  ") writes it: each element on its own line,
// two blanks a level, `"key": value`, empty objects and arrays as {} and [], strings escaped
// as GoJson does, integers in decimal and floating-point numbers in encoding/json's form
// (FormatFloatJSON). Object keys keep the order of the value: nlohmann::json holds them
// sorted (Go's maps), ordered_json in declaration order (Go's structs).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::core {

std::string GoJsonIndent(const nlohmann::ordered_json& value);

}  // namespace zelk::core
