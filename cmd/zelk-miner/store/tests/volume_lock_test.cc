#include "cmd/zelk-miner/store/volume_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cmd/zelk-miner/store/tests/temp_dir.h"
#include "platform/os/file_lock.h"

namespace zelk::miner {
namespace {

using testing::TempDir;

constexpr std::time_t kNow = 1714564800;  // 2024-05-01T12:00:00Z
constexpr const char* kRoot = "/";
const std::string kSentinel = "volume lock held by another process";

core::Result<std::unique_ptr<HeldVolumeLock>> Take(const std::string& dir, int64_t pid,
                                                   const std::string& data = "/data/a",
                                                   std::time_t now = kNow) {
  return HeldVolumeLock::Acquire(dir, kRoot, data, "cosmos1first", pid, 0700, 0600, now);
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VolumeLock, RecordAndFileName) {
  const VolumeLockMeta m{"/", "/data/<a>", 42, "cosmos1x", RFC3339UTC(kNow)};
  EXPECT_EQ(EncodeVolumeLockMeta(m),
            R"({"volume_root":"/","data_dir":"/data/\u003ca\u003e","pid":42,)"
            R"("address":"cosmos1x","started_at":"2024-05-01T12:00:00Z"})");
  EXPECT_EQ(VolumeLockFileName("/"),
            "8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1.lock");
}

TEST(VolumeLock, AcquireWritesTheRecordAndASecondHolderIsRefusedWithIt) {
  TempDir dir;
  auto first = Take(dir / "locks", 4242);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ((*first)->Path(), dir / "locks" + "/" + VolumeLockFileName(kRoot));
  EXPECT_EQ(Content((*first)->Path()), EncodeVolumeLockMeta((*first)->Meta()));
  EXPECT_EQ((*first)->Meta().started_at, "2024-05-01T12:00:00Z");
  EXPECT_EQ(std::filesystem::status(dir / "locks").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Another data directory on the same volume maps to the same file.
  auto second = Take(dir / "locks", 999, "/data/b");
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(kVolumeLockHeld));
  EXPECT_EQ(second.error().Text(),
            "volume / is already used by the miner for cosmos1first (pid 4242, data /data/a); "
            "run one miner per volume: stop it first or move this miner to another disk: " +
                kSentinel);
  // The refused attempt left the holder's record alone.
  EXPECT_EQ(Content((*first)->Path()), EncodeVolumeLockMeta((*first)->Meta()));
  (*first)->Release();
  (*first)->Release();
  EXPECT_TRUE(Take(dir / "locks", 999, "/data/b").has_value());
}

TEST(VolumeLock, AnUnreadableRecordGivesTheShortRefusalWhenHeldAndIsOverwrittenWhenFree) {
  TempDir dir;
  const std::string path = dir / "locks" + "/" + VolumeLockFileName(kRoot);
  std::filesystem::create_directories(dir / "locks");
  for (const char* content : {"", "{not json", R"({"pid":0})"}) {
    SCOPED_TRACE(content);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }
    auto holder = os::File::Open(path, os::File::Mode::kReadWriteCreate);
    ASSERT_TRUE(holder && os::TryLockFile(*holder));
    auto refused = Take(dir / "locks", 7);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(),
              "volume / is already used by another miner; run one miner per volume: stop it "
              "first or move this miner to another disk: " + kSentinel);
    ASSERT_TRUE(holder->Close());
    auto taken = Take(dir / "locks", 7);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(Content(path), EncodeVolumeLockMeta((*taken)->Meta()));
  }
}

TEST(VolumeLock, HeldAcrossProcessesAndTakenAfterTheHolderDies) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = Take(dir / "locks", ::getpid(), "/data/child");
    const char ok = lock ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();  // holds the lock until killed
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  auto refused = Take(dir / "locks", ::getpid());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "volume / is already used by the miner for cosmos1first (pid " +
                std::to_string(child) +
                ", data /data/child); run one miner per volume: stop it first or move this "
                "miner to another disk: " + kSentinel);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  auto taken = Take(dir / "locks", ::getpid());
  EXPECT_TRUE(taken.has_value()) << taken.error().Text();
}

TEST(VolumeLock, RefreshRecreatesADeletedFileWithTheFirstRecord) {
  TempDir dir;
  auto lock = Take(dir / "locks", 11);
  ASSERT_TRUE(lock.has_value());
  const std::string first = EncodeVolumeLockMeta((*lock)->Meta());
  std::filesystem::remove((*lock)->Path());
  ASSERT_TRUE((*lock)->Refresh());
  EXPECT_EQ(Content((*lock)->Path()), first);
  EXPECT_EQ((*lock)->Meta().started_at, "2024-05-01T12:00:00Z");
  // The new file is the locked one: another acquisition is refused.
  auto other = Take(dir / "locks", 12, "/data/x", kNow + 3600);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().Is(kVolumeLockHeld));
  // A refresh of the unchanged file rewrites a clobbered record.
  { std::ofstream((*lock)->Path(), std::ios::binary | std::ios::trunc) << "garbage"; }
  ASSERT_TRUE((*lock)->Refresh());
  EXPECT_EQ(Content((*lock)->Path()), first);
}

TEST(VolumeLock, RefreshReportsAReplacementLockedByAnotherMiner) {
  TempDir dir;
  auto lock = Take(dir / "locks", 11);
  ASSERT_TRUE(lock.has_value());
  std::filesystem::remove((*lock)->Path());
  auto thief = Take(dir / "locks", 12, "/data/thief");
  ASSERT_TRUE(thief.has_value());
  auto st = (*lock)->Refresh();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kVolumeLockHeld));
  EXPECT_EQ(st.error().Text(),
            "volume /: the lock file was replaced and another miner holds the new one: " +
                kSentinel);
}

TEST(VolumeLock, MachineWideDirectoryIsStickyAndItsFilesOpenToAll) {
  TempDir dir;
  ::setenv("ProgramData", dir.path().c_str(), 1);
  EXPECT_EQ(MachineVolumeLockDir(), dir / "zelk/miner-locks");
  auto lock = AcquireMachineVolumeLock(kRoot, "/data/a", "cosmos1m");
  ASSERT_TRUE(lock.has_value()) << lock.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat(MachineVolumeLockDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(::stat((*lock)->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  // A directory that cannot be made is an error of its own (the daemon only warns).
  ::setenv("ProgramData", "/proc/zelk-cannot-exist", 1);
  auto none = AcquireMachineVolumeLock(kRoot, "/data/a", "cosmos1m");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Text().starts_with("create the volume lock directory: "));
  EXPECT_FALSE(none.error().Is(kVolumeLockHeld));
  ::unsetenv("ProgramData");
  EXPECT_EQ(MachineVolumeLockDir(), "/var/tmp/zelk/miner-locks");
}

uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Links planted in the machine-wide directory (which every account may write) are refused,
// never followed: the folder a link points to is not made world-writable, the file a link
// points to is neither opened to all nor overwritten.
TEST(VolumeLock, MachineWideLockRefusesPlantedLinks) {
  const std::string file_name = VolumeLockFileName(kRoot);
  struct Case {
    const char* name;
    // Plants the trap under <base> ("zelk/miner-locks" is the lock directory) aimed at
    // <victim>, a 0700 directory holding "file" (0600).
    std::function<void(const std::string& base, const std::string& victim)> plant;
    std::string error;  // the refusal's text after the base path
  } cases[] = {
      // Another account can plant a link only where it may write: the folders holding the
      // links are world-writable, as the machine-wide folders are.
      {"the lock directory is a link",
       [](const std::string& base, const std::string& victim) {
         std::filesystem::create_directories(base + "/zelk");
         ASSERT_EQ(::chmod((base + "/zelk").c_str(), 01777), 0);
         std::filesystem::create_directory_symlink(victim, base + "/zelk/miner-locks");
       },
       "create the volume lock directory: <base>/zelk/miner-locks is a symbolic link, not a "
       "directory"},
      {"a parent is a link",
       [](const std::string& base, const std::string& victim) {
         std::filesystem::create_directories(base);
         ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
         std::filesystem::create_directory_symlink(victim, base + "/zelk");
       },
       "create the volume lock directory: <base>/zelk is a symbolic link, not a directory"},
      {"the lock file is a link",
       [&](const std::string& base, const std::string& victim) {
         std::filesystem::create_directories(base + "/zelk/miner-locks");
         std::filesystem::create_symlink(victim + "/file", base + "/zelk/miner-locks/" + file_name);
       },
       "open the volume lock: <base>/zelk/miner-locks/" + file_name +
           " is a symbolic link, not a file"},
      {"the lock file is a hard link",
       [&](const std::string& base, const std::string& victim) {
         std::filesystem::create_directories(base + "/zelk/miner-locks");
         std::filesystem::create_hard_link(victim + "/file", base + "/zelk/miner-locks/" + file_name);
       },
       "open the volume lock: <base>/zelk/miner-locks/" + file_name +
           " is not a regular file with a single link"},
      {"the lock directory belongs to another account",
       [](const std::string& base, const std::string&) {
         std::filesystem::create_directories(base + "/zelk/miner-locks");
         ASSERT_EQ(::chown((base + "/zelk/miner-locks").c_str(), 4242, 4242), 0);
       },
       "create the volume lock directory: <base>/zelk/miner-locks is owned by uid 4242, "
       "neither root nor this user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a directory to another account.
    if (std::string_view(c.name).ends_with("another account") && ::geteuid() != 0) continue;
    TempDir dir;
    const std::string base = dir / "programdata";
    const std::string victim = dir / "victim";
    std::filesystem::create_directory(victim);
    ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
    { std::ofstream(victim + "/file") << "precious"; }
    ASSERT_EQ(::chmod((victim + "/file").c_str(), 0600), 0);
    c.plant(base, victim);
    ::setenv("ProgramData", base.c_str(), 1);
    auto lock = AcquireMachineVolumeLock(kRoot, "/data/a", "cosmos1m");
    ::unsetenv("ProgramData");
    ASSERT_FALSE(lock.has_value());
    std::string want = c.error;
    want.replace(want.find("<base>"), 6, base);
    EXPECT_EQ(lock.error().Text(), want);
    EXPECT_FALSE(lock.error().Is(kVolumeLockHeld));
    EXPECT_EQ(ModeOf(victim), 0700u);
    EXPECT_EQ(ModeOf(victim + "/file"), 0600u);
    EXPECT_EQ(Content(victim + "/file"), "precious");
    EXPECT_FALSE(std::filesystem::exists(victim + "/" + file_name));
  }
}

// The sticky mode is given to a directory the miner makes, never to one that was there: an
// existing lock directory keeps its mode, and a lock there still works.
TEST(VolumeLock, AnExistingMachineWideDirectoryKeepsItsMode) {
  TempDir dir;
  const std::string locks = dir / "programdata/zelk/miner-locks";
  std::filesystem::create_directories(locks);
  ASSERT_EQ(::chmod(locks.c_str(), 0750), 0);
  ::setenv("ProgramData", (dir / "programdata").c_str(), 1);
  auto lock = AcquireMachineVolumeLock(kRoot, "/data/a", "cosmos1m");
  ::unsetenv("ProgramData");
  ASSERT_TRUE(lock.has_value()) << lock.error().Text();
  EXPECT_EQ(ModeOf(locks), 0750u);
  EXPECT_EQ(ModeOf((*lock)->Path()), 0666u);
}

// A link that only the miner's user (or root) could have made, in a folder no other account
// writes to, is followed, as a home folder reached through /home -> /data/home is; the same
// link in a world-writable folder is refused.
TEST(VolumeLock, ALinkOnlyThisUserCouldPlaceIsFollowed) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "in a world-writable folder" : "in a folder only its owner writes");
    TempDir dir;
    const std::string real = dir / "data/programdata";
    std::filesystem::create_directories(real);
    const std::string holder = dir / "links";
    std::filesystem::create_directory(holder);
    ASSERT_EQ(::chmod(holder.c_str(), shared ? 01777 : 0755), 0);
    std::filesystem::create_directory_symlink(real, holder + "/programdata");
    ::setenv("ProgramData", (holder + "/programdata").c_str(), 1);
    auto lock = AcquireMachineVolumeLock(kRoot, "/data/a", "cosmos1m");
    ::unsetenv("ProgramData");
    if (shared) {
      ASSERT_FALSE(lock.has_value());
      EXPECT_EQ(lock.error().Text(), "create the volume lock directory: " + holder +
                                         "/programdata is a symbolic link, not a directory");
    } else {
      ASSERT_TRUE(lock.has_value()) << lock.error().Text();
      EXPECT_TRUE(std::filesystem::is_directory(real + "/zelk/miner-locks"));
    }
  }
}

// A link planted at the lock path while the miner runs is not followed by the refresh: the
// re-acquisition refuses it, the lock stays held, and the link's target is untouched.
TEST(VolumeLock, RefreshRefusesALinkPlantedAtTheLockPath) {
  TempDir dir;
  auto lock = Take(dir / "locks", 11);
  ASSERT_TRUE(lock.has_value());
  const std::string victim = dir / "victim";
  { std::ofstream(victim) << "precious"; }
  ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
  std::filesystem::remove((*lock)->Path());
  std::filesystem::create_symlink(victim, (*lock)->Path());
  auto st = (*lock)->Refresh();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "re-acquire the volume lock for /: " + (*lock)->Path() +
                                   " is a symbolic link, not a file");
  EXPECT_FALSE(st.error().Is(kVolumeLockHeld));
  EXPECT_TRUE((*lock)->Held());
  EXPECT_EQ(ModeOf(victim), 0640u);
  EXPECT_EQ(Content(victim), "precious");
}

TEST(VolumeLock, PerUserDirectoryNeedsAHome) {
  const char* saved = std::getenv("HOME");
  const std::string keep = saved ? saved : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*VolumeLockDir(), "/home/someone/.zelk/miner-locks");
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

TEST(VolumeLock, NetworkVolumeWarning) {
  struct Case {
    const char* kind;
    bool warns;
  };
  const Case cases[] = {{"nfs4", true}, {" CIFS ", true}, {"fuse.sshfs", true},
                        {"ext4", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string w =
        NetworkVolumeWarning("/mnt/d", [&](const std::string&) { return c.kind; });
    EXPECT_EQ(!w.empty(), c.warns);
  }
  EXPECT_EQ(NetworkVolumeWarning("/mnt/d", [](const std::string&) { return "NFS"; }),
            "warning: the data directory /mnt/d sits on a nfs filesystem; advisory locks and "
            "free-space readings may not behave as on a local disk, and two machines mounting "
            "the same share can each declare its capacity. Prefer a local disk for mining data");
}

}  // namespace
}  // namespace zelk::miner
