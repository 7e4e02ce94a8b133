#include "cmd/zelk-miner/intake/arriving_shard_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/zelk-miner/store/tests/temp_dir.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

constexpr size_t kStep = ArrivingShardFile::kStep;

// A guard that admits up to `room` bytes at once and counts what is held.
class RoomGuard final : public DiskGuard {
 public:
  explicit RoomGuard(uint64_t room) : room_(room) {}
  uint64_t FreeBytes() const override { return room_; }
  uint64_t Reserve() const override { return 0; }
  bool Low() const override { return false; }
  std::optional<Reservation> TryReserve(uint64_t n) override {
    if (held.load() + n > room_) return std::nullopt;
    held += n;
    return Reservation(&held, n);
  }
  void Watch(const Context&, Duration) override {}
  std::atomic<uint64_t> held{0};

 private:
  uint64_t room_;
};

struct Fixture {
  Fixture() : store(dir.path(), os::LocalFileSystem(), [](std::string_view) {}) {
    for (size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  // The store's files (all in its own directory here).
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!e.is_directory()) out.push_back(e.path().string());
    }
    return out;
  }
  std::string Content(const std::string& path) const { return *os::ReadFileLimited(path, 1 << 26); }
  std::string Prefix(size_t n) const {
    return std::string(reinterpret_cast<const char*>(shard.data()), n);
  }
  core::ByteView Settled(size_t n) const { return core::ByteView(shard.data(), n); }

  testing::TempDir dir;
  ShardStore store;
  core::Bytes shard = core::Bytes(3 * kStep + 500);
};

TEST(ArrivingShardFileTest, WritesSettledBytesInStepsOnRoomReservedFirst) {
  Fixture f;
  RoomGuard guard(size_t{1} << 30);
  ArrivingShardFile early(f.store, &guard, f.shard.size());
  early.Offer(f.Settled(kStep - 1));
  EXPECT_TRUE(f.Files().empty());  // less than a step: nothing made yet
  EXPECT_EQ(guard.held.load(), 0u);
  early.Offer(f.Settled(kStep + 10));
  ASSERT_EQ(f.Files().size(), 1u);
  const std::string file = f.Files()[0];
  EXPECT_TRUE(std::filesystem::path(file).filename().string().starts_with("upload."));
  EXPECT_TRUE(file.ends_with(".tmp"));
  EXPECT_EQ(f.Content(file), f.Prefix(kStep + 10));
  EXPECT_EQ(guard.held.load(), f.shard.size());
  early.Offer(f.Settled(2 * kStep));  // less than a step more: not yet
  EXPECT_EQ(f.Content(file), f.Prefix(kStep + 10));
  early.Offer(f.Settled(3 * kStep + 20));
  EXPECT_EQ(f.Content(file), f.Prefix(3 * kStep + 20));
  early.Complete(core::ByteView(f.shard));  // the rest, however short
  EXPECT_EQ(f.Content(file), f.Prefix(f.shard.size()));

  // Handed over for this very buffer only.
  EXPECT_NE(early.FileFor(core::ByteView(f.shard)), nullptr);
  const core::Bytes copy = f.shard;
  EXPECT_EQ(early.FileFor(core::ByteView(copy)), nullptr);
  EXPECT_EQ(early.FileFor(f.Settled(f.shard.size() - 1)), nullptr);  // shorter than the file
  EXPECT_FALSE(early.TakeRoomFor(core::ByteView(copy)).has_value());
  {
    auto room = early.TakeRoomFor(core::ByteView(f.shard));
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(guard.held.load(), f.shard.size());
  }
  EXPECT_EQ(guard.held.load(), 0u);
  early.Drop();
  EXPECT_TRUE(f.Files().empty());
}

// A shard too small for a first step never gets a file, however it ends.
TEST(ArrivingShardFileTest, ASmallShardIsNeverWrittenEarly) {
  Fixture f;
  ArrivingShardFile early(f.store, nullptr, f.shard.size());
  early.Offer(f.Settled(kStep - 1));
  early.Complete(f.Settled(kStep - 1));
  EXPECT_TRUE(f.Files().empty());
  EXPECT_EQ(early.FileFor(f.Settled(kStep - 1)), nullptr);
}

// The object going (a refusal, a dropped connection) takes its file and its room along.
TEST(ArrivingShardFileTest, GoneWithTheObject) {
  Fixture f;
  RoomGuard guard(size_t{1} << 30);
  {
    ArrivingShardFile early(f.store, &guard, f.shard.size());
    early.Offer(f.Settled(2 * kStep));
    EXPECT_EQ(f.Files().size(), 1u);
    EXPECT_EQ(guard.held.load(), f.shard.size());
  }
  EXPECT_TRUE(f.Files().empty());
  EXPECT_EQ(guard.held.load(), 0u);
}

// Early writing stops for good, leaving nothing behind, where the room is refused, the bytes
// come from another buffer than the first, or they would pass the room the file was made for.
TEST(ArrivingShardFileTest, StopsForGoodWithNothingLeft) {
  struct Case {
    const char* name;
    uint64_t room;
    size_t capacity;
    bool other_buffer;
  };
  const Case cases[] = {
      {"room refused", kStep, 3 * kStep + 500, false},
      {"another buffer", uint64_t{1} << 30, 3 * kStep + 500, true},
      {"past its room", uint64_t{1} << 30, 2 * kStep + 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    RoomGuard guard(c.room);
    ArrivingShardFile early(f.store, &guard, c.capacity);
    const core::Bytes copy = f.shard;
    early.Offer(f.Settled(kStep));
    early.Offer(c.other_buffer ? core::ByteView(copy).first(3 * kStep) : f.Settled(3 * kStep));
    early.Offer(f.Settled(3 * kStep + 500));  // nothing more once stopped
    EXPECT_TRUE(f.Files().empty());
    EXPECT_EQ(guard.held.load(), 0u);
    EXPECT_EQ(early.FileFor(core::ByteView(f.shard)), nullptr);
  }
}

}  // namespace
}  // namespace zelk::miner
