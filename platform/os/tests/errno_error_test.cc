/*
 * Checks that errors built from an errno or a std::error_code keep their text and can still be
 * classified, also after wrapping. Each table case puts one error through all the classifiers, so
 * a code that lands in a second class shows up as well as one that misses its own.
 */
#include "platform/os/errno_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>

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
  // EIO belongs to no class, which shows that the classifiers do not answer true for just any
  // errno.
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
  // Zero means that the error carries no errno, as with one made from plain text.
  EXPECT_EQ(ErrnoOf(core::Error::New("plain")), 0);
}

TEST(ErrnoError, StandardLibraryCodesKeepTheirWordingAndGainTheirErrno) {
  const std::error_code full(ENOSPC, std::system_category());
  const core::Error e = ErrorCodeError("mkdir /x", full);
  EXPECT_EQ(e.Text(), "mkdir /x: " + full.message());
  EXPECT_TRUE(IsStorageFull(core::Error::Wrap("stage", e)));
  // std::errc codes are of the generic category, while `full` above is of the system one; both
  // must yield their errno.
  EXPECT_EQ(ErrnoOf(ErrorCodeError("chmod /x", std::make_error_code(std::errc::permission_denied))),
            EACCES);
  // A code of another category has no errno to carry.
  const std::error_code no_state = std::make_error_code(std::future_errc::no_state);
  const core::Error other = ErrorCodeError("read", no_state);
  EXPECT_EQ(ErrnoOf(other), 0);
  EXPECT_EQ(other.Text(), "read: " + no_state.message());
}

}  // namespace
}  // namespace zelk::os
