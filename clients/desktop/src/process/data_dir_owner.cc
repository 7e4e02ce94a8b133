/*
 * Gets one text member out of a small JSON file. The reader fetches the bytes and the parser
 * checks them step by step; a failure anywhere gives nullopt, so a caller cannot tell a missing
 * file from a malformed one.
 */
#include "clients/desktop/src/process/data_dir_owner.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"
#include "platform/os/file.h"

namespace zelk::desktop::process {
namespace {

constexpr size_t kMaxOwnerFileBytes = 64 * 1024;

}  // namespace

std::optional<std::string> ParseDataDirOwnerAddress(std::string_view text) {
  auto doc = core::ReadJson(text, kMaxOwnerFileBytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("minerAddress");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  std::string address = it->get<std::string>();
  // An empty text counts as no address, so a returned value always has content.
  if (address.empty()) return std::nullopt;
  return address;
}

std::optional<std::string> ReadDataDirOwnerAddress(const std::string& data_dir) {
  auto text = os::ReadFileLimited(data_dir + "/miner-owner.json", kMaxOwnerFileBytes);
  if (!text) return std::nullopt;
  return ParseDataDirOwnerAddress(*text);
}

}  // namespace zelk::desktop::process
