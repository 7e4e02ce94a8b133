/*
 * Checks how a failed write is recognised as a full disk and then retold to the user. The error
 * comes either from a real refused write or from a built errno; IsDiskFull classifies it,
 * WithSpaceNeeded adds the space needed and the space free, and SaidOf reads back the message key
 * and values attached to the result. Errors of another kind must pass through with their text
 * unchanged.
 */
#include "clients/desktop/src/downloads/files/disk_full.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/downloads/files/file_ops.h"
#include "clients/desktop/src/downloads/files/tests/temp_dir.h"
#include "platform/os/errno_error.h"

namespace zelk::desktop::downloads {
namespace {

using testing::TempDir;

// /dev/full refuses every write for space, as a full disk does.
TEST(DiskFullTest, AWriteTheDiskRefusesForSpaceSaysHowMuchTheDownloadStillNeeds) {
  const std::string bytes(4096, 'x');
  const auto written = WriteAtOffset(
      "/dev/full", 0, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_FALSE(written);
  EXPECT_TRUE(IsDiskFull(written.error())) << written.error().Text();
  // With a start position of 0, rfind can match only at index 0, so this tests for a prefix.
  EXPECT_EQ(written.error().Text().rfind("cannot write download temp file: No space left on device", 0), 0u)
      << written.error().Text();

  TempDir dir;
  // 24ULL << 20 is 24 * 1,048,576 = 25,165,824 bytes, which the message must show as 24.0 MiB.
  const core::Error said = WithSpaceNeeded(written.error(), dir.Path(), 24ULL << 20);
  EXPECT_EQ(said.Text().rfind("No space left on device: the download needs 24.0 MiB more and the disk of " +
                                  dir.Path().string() + " has ",
                              0),
            0u)
      << said.Text();
  // The free space differs from machine to machine, so only the text around the amount is checked.
  EXPECT_TRUE(said.Text().ends_with(" free")) << said.Text();
  const auto told = SaidOf(said);
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ((*told)["key"], "data_download_disk_full");
  EXPECT_EQ((*told)["values"]["needed"], "24.0 MiB");
  EXPECT_TRUE((*told)["values"]["free"].get<std::string>().ends_with("B")) << told->dump();
}

TEST(DiskFullTest, OtherFailuresAreLeftAsTheyAre) {
  const struct {
    const char* name;
    core::Error error;
    bool full;
  } cases[] = {
      {"no space", os::ErrnoError("write", ENOSPC), true},
      {"quota", os::ErrnoError("write", EDQUOT), true},
      {"wrapped", core::Error::Wrap("saving", os::ErrnoError("write", ENOSPC)), true},
      {"permission", os::ErrnoError("write", EACCES), false},
      {"the words alone", core::Error::New("No space left on device"), false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(IsDiskFull(c.error), c.full) << c.name;
    const core::Error out = WithSpaceNeeded(c.error, dir.Path(), 1);
    // The structured message must be present exactly for the full-disk cases; the same words
    // without an errno behind them do not count.
    EXPECT_EQ(SaidOf(out).has_value(), c.full) << c.name;
    if (!c.full) {
      EXPECT_EQ(out.Text(), c.error.Text()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelk::desktop::downloads
