/*
 * Checks that a file's size, segment size and segment count agree, and that a list of segment
 * roots hashes up to the file's root. For the root check both values come from JSON, are
 * normalised the same way, and the segment roots are folded pairwise until one text is left.
 * Hashing works on the hex text itself, not on the bytes it stands for. No state is kept between
 * calls.
 */
#include "clients/desktop/src/downloads/records/shard_layout.h"

#include "clients/desktop/src/downloads/records/names.h"

#include <algorithm>
#include "platform/core/hex.h"
#include "platform/core/sha256.h"

namespace zelk::desktop::downloads {
namespace {

std::string HexSha256(std::string_view text) {
  const auto digest = core::Sha256(
      core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return core::HexEncode(core::ByteView(digest.data(), digest.size()));
}

}  // namespace

core::Status ValidateShardLayout(uint64_t file_size, uint64_t segment_size, uint64_t segments) {
  if (segment_size < 1 || segment_size > kMaxSegmentSize) return core::Fail("invalid segment size");
  if (segments < 1 || segments > kMaxSegmentCount) return core::Fail("invalid segment count");
  // Rounds up without adding to file_size first, which could overflow. 10,000,001 bytes in
  // segments of 4,194,304 give 10,000,000 / 4,194,304 + 1 = 3.
  const uint64_t expected = file_size == 0 ? 0 : (file_size - 1) / segment_size + 1;
  if (segments != expected) return core::Fail("segment count does not match file size");
  return {};
}

std::vector<std::string> SegmentRootsFromJson(const nlohmann::ordered_json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    // Skipped entries close the gap, so a position in the result matches a segment index only when
    // nothing was dropped.
    if (!e.is_string() || e.get_ref<const std::string&>().empty()) continue;
    out.push_back(NormalizeRoot(e.get_ref<const std::string&>()));
  }
  return out;
}

std::string MerkleRootOfTexts(std::vector<std::string> level) {
  if (level.empty()) return HexSha256("");
  while (level.size() > 1) {
    std::vector<std::string> next;
    next.reserve((level.size() + 1) / 2);
    for (size_t i = 0; i < level.size(); i += 2) {
      const std::string& left = level[i];
      const std::string& right = i + 1 < level.size() ? level[i + 1] : level[i];
      next.push_back(HexSha256(left + right));
    }
    level = std::move(next);
  }
  return level.front();
}

core::Status VerifyManifestFileRoot(const nlohmann::ordered_json& file_root,
                                    const nlohmann::ordered_json& segment_roots) {
  const std::string root =
      file_root.is_string() ? NormalizeRoot(file_root.get_ref<const std::string&>()) : "";
  std::vector<std::string> roots = SegmentRootsFromJson(segment_roots);
  // Must come before the hashing, because an empty list also has a Merkle root and would then be
  // compared.
  if (root.empty() || roots.empty()) return {};
  if (MerkleRootOfTexts(std::move(roots)) != root) {
    return core::Fail("manifest fileRoot does not match its segment roots");
  }
  return {};
}

uint64_t SegmentLength(uint64_t file_size, uint64_t segment_size, uint64_t index) {
  if (segment_size == 0) return 0;
  // Dividing first keeps the product below from wrapping round to a small offset inside the file.
  if (index != 0 && segment_size > UINT64_MAX / index) return 0;
  const uint64_t offset = index * segment_size;
  if (offset >= file_size) return 0;
  return std::min(segment_size, file_size - offset);
}

}  // namespace zelk::desktop::downloads
