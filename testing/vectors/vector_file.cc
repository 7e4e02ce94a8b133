/*
 * Finds files under the folder named by ZELK_SOURCE_DIR and hands them to tests as parsed JSON or
 * raw text. VectorSection goes through VectorFile, whose process-wide map keeps each parse result,
 * failed ones included, while SourceText reads the disk on every call. Problems are reported as
 * non-fatal test failures together with an empty or discarded value, so the caller keeps running.
 */
#include "testing/vectors/vector_file.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

namespace zelk::vectors {

using nlohmann::json;

std::string SourcePath(std::string_view relative) {
  const char* root = std::getenv("ZELK_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/" + std::string(relative);
}

const json& VectorFile(std::string_view relative) {
  static std::mutex mu;
  // The transparent std::less<> lets find take the string_view without building a string.
  static std::map<std::string, json, std::less<>> files;  // nodes stay put: references last
  std::lock_guard lock(mu);
  auto it = files.find(relative);
  if (it == files.end()) {
    std::ifstream in(SourcePath(relative));
    // With exceptions off, a syntax error yields a discarded value, the same state a file that
    // cannot be opened gets, so one check below covers both.
    json doc = in.good() ? json::parse(in, nullptr, /*allow_exceptions=*/false)
                         : json(json::value_t::discarded);
    it = files.emplace(std::string(relative), std::move(doc)).first;
  }
  // Every caller of a file that is missing or broken fails, not only the first.
  if (it->second.is_discarded()) {
    ADD_FAILURE() << "cannot read " << SourcePath(relative) << " (set ZELK_SOURCE_DIR)";
  }
  return it->second;
}

const json& VectorSection(std::string_view relative, std::string_view section) {
  static const json empty = json::array();
  const json& doc = VectorFile(relative);
  if (doc.is_discarded()) return empty;  // VectorFile has failed the test
  // A top-level value that is not an object counts as lacking the section and takes the failure
  // path below.
  const auto it = doc.is_object() ? doc.find(section) : doc.end();
  if (it == doc.end() || !(it->is_array() || it->is_object()) || it->empty()) {
    ADD_FAILURE() << relative << " has no cases in " << section;
    return empty;
  }
  return *it;
}

std::string SourceText(std::string_view relative) {
  const std::string path = SourcePath(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) {
    ADD_FAILURE() << "cannot read " << path << " (set ZELK_SOURCE_DIR)";
    return "";
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zelk::vectors
