// The shard relay's kept file layouts: read once per state of the chain, never kept when
// refused, and no more of them than their bound.
#include "testing/fakenet/node/stored_file_layouts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/fakenet/routes.h"

namespace zelk::fakenet {
namespace {

struct Reads {
  uint64_t version = 1;
  std::map<std::string, int> count;
  std::map<std::string, bool> refuse;
  std::string root = "r1";
  StoredFileLayouts::Read Fn() {
    return [this](const std::string& id) -> std::expected<StoredFile, FakeReply> {
      ++count[id];
      if (refuse[id]) return std::unexpected(ErrorReply(404, "intent " + id + " not found"));
      StoredFile f;
      f.intent_id = id;
      f.file_root = root;
      return f;
    };
  }
};

TEST(StoredFileLayoutsTest, AFileIsLaidOutOncePerStateOfTheChain) {
  Reads reads;
  StoredFileLayouts layouts([&] { return reads.version; }, reads.Fn(), 8);
  struct Step {
    const char* name;
    uint64_t version;
    bool refuse;
    std::string root;       // what a read would lay out
    std::string want_root;  // "" for the refusal
    int reads_after;
  };
  const Step steps[] = {
      {"the first ask reads", 1, false, "r1", "r1", 1},
      {"the same state does not", 1, false, "r2", "r1", 1},
      {"a new state does", 2, false, "r2", "r2", 2},
      {"a refusal is answered and not kept", 3, true, "r3", "", 5},
      {"the next answer is read again", 3, false, "r3", "r3", 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    reads.version = s.version;
    reads.refuse["a"] = s.refuse;
    reads.root = s.root;
    for (int i = 0; i < 3; ++i) {
      auto got = layouts.Get("a");
      if (s.want_root.empty()) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().status, 404);
      } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ((*got)->file_root, s.want_root);
      }
    }
    EXPECT_EQ(reads.count["a"], s.reads_after);
  }
}

TEST(StoredFileLayoutsTest, TheLayoutReadLongestAgoIsDroppedFirst) {
  Reads reads;
  StoredFileLayouts layouts([&] { return reads.version; }, reads.Fn(), 2);
  for (const char* id : {"a", "b", "a", "c"}) ASSERT_TRUE(layouts.Get(id).has_value());
  EXPECT_EQ(layouts.Kept(), 2u);
  // "b" went (read before "a" was asked again); "a" and "c" are kept.
  for (const char* id : {"a", "c", "b"}) ASSERT_TRUE(layouts.Get(id).has_value());
  EXPECT_EQ(reads.count["a"], 1);
  EXPECT_EQ(reads.count["c"], 1);
  EXPECT_EQ(reads.count["b"], 2);
  EXPECT_EQ(layouts.Kept(), 2u);
}

}  // namespace
}  // namespace zelk::fakenet
