/*
 * Stores, reads and judges the record that a shard passed its integrity check. Encode and Decode
 * define the text form, and Read and Write move it to and from the file beside the shard.
 * ShardCheckHolds then compares a decoded record with the file's present metadata. Whatever is
 * missing, too long or malformed comes back as nullopt, so a damaged record leads to a new check
 * and not to an error.
 */
#include "cmd/zelk-miner/store/shard_check.h"

#include <charconv>
#include <vector>

#include "cmd/zelk-miner/store/atomic_write.h"
#include "platform/core/status_macros.h"
#include "platform/os/errno_error.h"

namespace zelk::miner {
namespace {

// The form's number is part of the prefix, so a record of another form fails the first test of the
// decoder.
constexpr std::string_view kMagic = "shard-check 2 ";
// Ample for a valid record: 14 for the prefix, 128 for the key, 64 for the sample, six numbers of
// 20 characters, 7 spaces and a newline make 334.
constexpr size_t kMaxRecordBytes = 512;

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, out);
  // The whole field must be consumed, so "12x" fails, as does a number too large for the type.
  return ec == std::errc() && at == end && !text.empty();
}

bool IsLowerHex(std::string_view s, size_t max = 128) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string ShardCheckPath(const std::string& shard_path) { return shard_path + ".checked"; }

// Checks nothing: an empty key or sample is written as it is, and the decoder then rejects the
// record.
std::string EncodeShardCheck(const ShardCheck& c) {
  return std::string(kMagic) + c.key + " " + std::to_string(c.file.device) + " " +
         std::to_string(c.file.inode) + " " + std::to_string(c.file.size) + " " +
         std::to_string(c.file.mtime_unix_nanos) + " " + std::to_string(c.file.ctime_unix_nanos) +
         " " + std::to_string(c.checked_unix) + " " + c.sample + "\n";
}

std::optional<ShardCheck> DecodeShardCheck(std::string_view text) {
  // The final newline shows that the record is whole; one cut short fails here.
  if (!text.starts_with(kMagic) || !text.ends_with('\n')) return std::nullopt;
  text.remove_prefix(kMagic.size());
  text.remove_suffix(1);
  std::vector<std::string_view> fields;
  // Two spaces in a row yield an empty field, which fails the tests below.
  while (!text.empty()) {
    const size_t space = text.find(' ');
    fields.push_back(text.substr(0, space));
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  // The count is tested first, since the other tests index fields 0 and 7.
  if (fields.size() != 8 || !IsLowerHex(fields[0]) || fields[7].size() != 64 ||
      !IsLowerHex(fields[7], 64)) {
    return std::nullopt;
  }
  ShardCheck c;
  c.key = std::string(fields[0]);
  c.sample = std::string(fields[7]);
  if (!ParseNumber(fields[1], c.file.device) || !ParseNumber(fields[2], c.file.inode) ||
      !ParseNumber(fields[3], c.file.size) || !ParseNumber(fields[4], c.file.mtime_unix_nanos) ||
      !ParseNumber(fields[5], c.file.ctime_unix_nanos) || !ParseNumber(fields[6], c.checked_unix)) {
    return std::nullopt;
  }
  return c;
}

// A check made at 1000 holds up to 4599 and no longer at 4600. A time before the check, as after a
// clock set back, is refused too, since the record's age is then unknown.
bool ShardCheckHolds(const ShardCheck& c, const os::FileInfo& file, std::string_view key,
                     int64_t now_unix) {
  return !key.empty() && !c.sample.empty() && c.key == key && c.file.SameFile(file) && c.file.size == file.size &&
         c.file.mtime_unix_nanos == file.mtime_unix_nanos &&
         c.file.ctime_unix_nanos == file.ctime_unix_nanos && now_unix >= c.checked_unix &&
         now_unix - c.checked_unix < kShardRecheckSeconds;
}

std::optional<ShardCheck> ReadShardCheck(const std::string& shard_path) {
  auto text = os::ReadFileLimited(ShardCheckPath(shard_path), kMaxRecordBytes);
  if (!text) return std::nullopt;
  return DecodeShardCheck(*text);
}

core::Status WriteShardCheck(os::FileSystem& fs, const std::string& shard_path,
                             const ShardCheck& c) {
  const std::string path = ShardCheckPath(shard_path);
  const std::string tmp = AtomicTempPath(path);
  // If the temporary file cannot be created there is nothing to clean up; from here on each
  // failure removes it.
  ASSIGN_OR_RETURN(auto file, fs.CreateNew(tmp, 0600));
  const std::string text = EncodeShardCheck(c);
  if (auto st = file->Append(core::AsBytes(text)); !st) {
    (void)file->Close();  // the write's error is the one reported
    (void)fs.Remove(tmp);
    return st;
  }
  // Closing can report a write error, so the rename waits for its success; a reader then finds the
  // old record or the whole new one.
  auto st = file->Close();
  if (st) st = fs.Rename(tmp, path);
  if (!st) (void)fs.Remove(tmp);
  return st;
}

}  // namespace zelk::miner

namespace zelk::miner {

core::Status RemoveShardCheck(os::FileSystem& fs, const std::string& shard_path) {
  auto st = fs.Remove(ShardCheckPath(shard_path));
  // The aim is that no record remains, so its absence is success and callers need not test for it
  // first.
  if (!st && os::IsNotExist(st.error())) return {};
  return st;
}

}  // namespace zelk::miner
