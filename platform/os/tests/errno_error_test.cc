#include "platform/os/errno_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os/dir_sync.h"
#include "platform/os/file.h"
#include "platform/os/storage_full.h"

namespace zelk::os {
namespace {

TEST(ErrnoError, MissingFileReadsLikeGoAndIsNotExist) {
  auto f = File::Open("/nonexistent-zelk-dir/x", File::Mode::kRead);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Text(), "open /nonexistent-zelk-dir/x: no such file or directory");
  EXPECT_TRUE(IsNotExist(f.error()));
  EXPECT_EQ(ErrnoOf(f.error()), ENOENT);
  EXPECT_FALSE(IsStorageFull(f.error()));
}

TEST(ErrnoError, ClassesSurviveWrapping) {
  struct Case {
    int err;
    bool full, unsupported_sync, not_exist;
  };
  const Case cases[] = {
      {ENOSPC, true, false, false},   {EDQUOT, true, false, false},
      {EINVAL, false, true, false},   {EOPNOTSUPP, false, true, false},
      {ENOENT, false, false, true},   {EIO, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ErrnoText(c.err));
    const core::Error wrapped = core::Error::Wrap("write shard", ErrnoError("write /x", c.err));
    EXPECT_EQ(IsStorageFull(wrapped), c.full);
    EXPECT_EQ(IsUnsupportedDirSync(wrapped), c.unsupported_sync);
    EXPECT_EQ(IsNotExist(wrapped), c.not_exist);
    EXPECT_EQ(ErrnoOf(wrapped), c.err);
  }
  EXPECT_EQ(ErrnoOf(core::Error::New("plain")), 0);
}

}  // namespace
}  // namespace zelk::os
