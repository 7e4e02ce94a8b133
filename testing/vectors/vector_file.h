// Reading the committed vector files of testing/vectors (and other files of the source tree)
// from a test. ctest sets ZELK_SOURCE_DIR to the source tree; without it, paths are taken from
// the working folder.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk::vectors {

// The path of `relative` (for example "testing/vectors/eth.json") in the source tree.
std::string SourcePath(std::string_view relative);

// The JSON document of a file of the source tree, read and parsed once per path. A missing or
// malformed file fails the calling test and gives a discarded value.
const nlohmann::json& VectorFile(std::string_view relative);

// The member `section` of a vector file, which must be a non-empty array or object. Anything
// else fails the calling test and gives an empty array, so a loop over the cases runs none.
const nlohmann::json& VectorSection(std::string_view relative, std::string_view section);

// The whole text of a file of the source tree; a file that cannot be read fails the calling
// test and gives "".
std::string SourceText(std::string_view relative);

}  // namespace zelk::vectors
