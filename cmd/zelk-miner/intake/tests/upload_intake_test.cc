#include "cmd/zelk-miner/intake/upload_intake.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "cmd/zelk-miner/store/disk_guard.h"
#include "platform/os/errno_error.h"

namespace zelk::miner {
namespace {

// A refusal about the disk answers 507: known by its kind, however it was wrapped, and never
// by words that an error of another kind happens to carry.
TEST(StorageClassErrorTest, KnownByKindNotByWords) {
  struct Case {
    std::string name;
    core::Error err;
    bool want;
  } cases[] = {
      {"the guard's refusal", DataVolumeNearlyFull(), true},
      {"the guard's refusal wrapped", core::Error::Wrap("stage chunk", DataVolumeNearlyFull()),
       true},
      {"no space left", core::Error::Wrap("store shard", os::ErrnoError("write /s", ENOSPC)), true},
      {"no quota left", os::ErrnoError("write /s", EDQUOT), true},
      {"a directory the library could not make",
       os::ErrorCodeError("mkdir /s", std::error_code(ENOSPC, std::system_category())), true},
      {"another write failure", os::ErrnoError("write /s", EIO), false},
      {"the words in an error of no kind",
       core::Error::New("verify upload assignment: no space left on device"), false},
      {"the guard's words in an error of no kind",
       core::Error::New("data volume is nearly full; free up space and retry"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsStorageClassError(c.err), c.want);
  }
}

}  // namespace
}  // namespace zelk::miner
