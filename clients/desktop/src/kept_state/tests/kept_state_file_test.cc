/*
 * Checks the kept state file in real directories: what a write leaves in the two files, what Read
 * and Peek make of damaged, missing and oversized ones, and what survives a write that fails.
 * Several tests write good generations through KeptStateFile, spoil the current file with Spit,
 * and then look at the files as well as the answers. Failing steps come from a FaultFileSystem.
 * The last test needs no files and hands texts straight to DecodeKeptState.
 */
#include "clients/desktop/src/kept_state/kept_state_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/os/tests/fault_file_system.h"
#include "platform/os/tests/process_temp_dir.h"

namespace zelk::desktop::kept_state {
namespace {

namespace fs = std::filesystem;
using os::testing::FaultFileSystem;
using os::testing::FaultStep;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes in place, going round KeptStateFile, which is how the tests spoil a file.
void Spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Directory order is unspecified, so index the result only once its size is known to be 1.
std::vector<fs::path> Aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) {
      out.push_back(e.path());
    }
  }
  return out;
}

class KeptStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = os::testing::ProcessTempDir() /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST_F(KeptStateFileTest, ReadsBackTheNewestDocumentAndKeepsTheOneBefore) {
  KeptStateFile file(dir_, os::LocalFileSystem());
  std::vector<std::string> aside;
  EXPECT_FALSE(file.Read(1000, aside).has_value());  // never written
  ASSERT_TRUE(file.Write(R"({"n":1})", 1700000001));
  ASSERT_TRUE(file.Write(R"({"n":2})", 1700000002));
  auto doc = file.Read(1700000003, aside);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->body, R"({"n":2})");
  EXPECT_EQ(doc->generation, "current");
  EXPECT_EQ(doc->saved_at_unix, 1700000002);
  // Read stops at the good current file, so the previous one is decoded here directly.
  auto previous = DecodeKeptState(Slurp(file.PreviousPath()));
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->body, R"({"n":1})");
  EXPECT_TRUE(aside.empty());
  EXPECT_EQ(fs::status(file.CurrentPath()).permissions() & fs::perms::others_read, fs::perms::none);
}

// Each way a crash or a disk can leave the current file: the previous generation is read, and
// a damaged file is put aside under its own name, never deleted.
TEST_F(KeptStateFileTest, ADamagedCurrentFileFallsBackToThePreviousAndIsPutAside) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    bool kept_aside;
  };
  // The body is "second", so the cut leaves "sec" and the flipped bit makes it "secood", of the
  // same length: only the digest tells. The 11 random bytes include the literal's closing zero. An
  // empty file still exists, so it counts as damaged and is put aside; a deleted one leaves
  // nothing to move.
  const std::vector<Case> cases = {
      {"random bytes", [](const fs::path& p) { Spit(p, std::string("\x93\x01garbage\xff", 11)); },
       true},
      {"cut short", [](const fs::path& p) {
         std::string t = Slurp(p);
         Spit(p, t.substr(0, t.size() - 3));
       }, true},
      {"one byte changed", [](const fs::path& p) {
         std::string t = Slurp(p);
         t[t.size() - 2] ^= 1;
         Spit(p, t);
       }, true},
      {"empty", [](const fs::path& p) { Spit(p, ""); }, true},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    KeptStateFile file(dir_, os::LocalFileSystem());
    ASSERT_TRUE(file.Write("first", 1700000001));
    ASSERT_TRUE(file.Write("second", 1700000002));
    const std::string damaged_text = fs::exists(file.CurrentPath()) ? Slurp(file.CurrentPath()) : "";
    c.damage(file.CurrentPath());
    // Taken after the damage, so the comparison below shows that putting aside keeps the spoiled
    // bytes as they were.
    const std::string left = fs::exists(file.CurrentPath()) ? Slurp(file.CurrentPath()) : "";
    std::vector<std::string> aside;
    auto doc = file.Read(1700000100, aside);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->body, "first");
    EXPECT_EQ(doc->generation, "previous");
    ASSERT_EQ(aside.size(), c.kept_aside ? 1u : 0u);
    if (c.kept_aside) {
      EXPECT_EQ(Slurp(aside[0]), left);
      EXPECT_EQ(fs::path(aside[0]).filename(), "kept-state.unreadable-20231114T221500Z");
    }
    // The next write keeps the good previous generation.
    ASSERT_TRUE(file.Write("third", 1700000200));
    // No current file was left after the Read, so this Write moved nothing and "first" is still
    // the previous generation.
    EXPECT_EQ(DecodeKeptState(Slurp(file.PreviousPath()))->body, "first");
    EXPECT_EQ(file.Read(1700000201, aside)->body, "third");
  }
}

TEST_F(KeptStateFileTest, APeekReadsTheNewestGoodGenerationAndPutsNothingAside) {
  KeptStateFile file(dir_, os::LocalFileSystem());
  EXPECT_FALSE(file.Peek().has_value());  // never written
  ASSERT_TRUE(file.Write("first", 1700000001));
  ASSERT_TRUE(file.Write("second", 1700000002));
  EXPECT_EQ(file.Peek()->body, "second");
  const std::string good = Slurp(file.CurrentPath());
  Spit(file.CurrentPath(), good.substr(0, good.size() - 1));
  auto doc = file.Peek();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->body, "first");
  EXPECT_EQ(doc->generation, "previous");
  // The damaged file is where it was, for the read that puts it aside.
  EXPECT_TRUE(Aside(dir_).empty());
  EXPECT_EQ(Slurp(file.CurrentPath()), good.substr(0, good.size() - 1));
}

TEST_F(KeptStateFileTest, AFileLongerThanTheLargestDocumentDoesNotCheckOut) {
  KeptStateFile file(dir_, os::LocalFileSystem());
  // Exactly 33554432 bytes: a body at the limit itself is accepted.
  const std::string largest(kMaxKeptDocument, 'x');
  ASSERT_TRUE(file.Write(largest, 1700000001));
  EXPECT_EQ(file.Peek()->body.size(), kMaxKeptDocument);
  // Read in pieces: a file one piece longer than the header and the largest body is refused.
  Spit(file.CurrentPath(), EncodeKeptState(largest, 1700000001) + std::string(64 * 1024, 'y'));
  // The header takes 94 bytes here, so the file has 33620062. Load stops after 513 chunks,
  // 33619968 bytes, which is past its bound of 33554688. Only one write was made, so there is no
  // previous generation to fall back on.
  EXPECT_FALSE(file.Peek().has_value());
}

TEST_F(KeptStateFileTest, AWriteOverADamagedFilePutsItAsideFirst) {
  KeptStateFile file(dir_, os::LocalFileSystem());
  ASSERT_TRUE(file.Write("first", 1700000001));
  ASSERT_TRUE(file.Write("second", 1700000002));
  Spit(file.CurrentPath(), "not a kept state");
  // Load finds the current file damaged, so it is renamed to an aside name and not over "first".
  ASSERT_TRUE(file.Write("third", 1700000003));
  ASSERT_EQ(Aside(dir_).size(), 1u);
  EXPECT_EQ(Slurp(Aside(dir_)[0]), "not a kept state");
  EXPECT_EQ(DecodeKeptState(Slurp(file.PreviousPath()))->body, "first");
}

// A full disk (or a failing rename) at any step of a write: the document written before is
// still read back whole.
TEST_F(KeptStateFileTest, AFailedWriteLeavesTheDocumentBefore) {
  for (FaultStep step : {FaultStep::kCreate, FaultStep::kAppend, FaultStep::kShortAppend,
                         FaultStep::kSync, FaultStep::kClose, FaultStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(KeptStateFile(dir_, os::LocalFileSystem()).Write("kept", 1700000001));
    FaultFileSystem full(step, ENOSPC);
    KeptStateFile file(dir_, full);
    auto written = file.Write("lost", 1700000002);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().Text().find("no space left on device"), std::string::npos)
        << written.error().Text();
    std::vector<std::string> aside;
    // Read through a fresh object on the real file system, so only what is on the disk counts. The
    // body is checked and not the generation, since "kept" may stand as current or as previous,
    // depending on the step that failed.
    auto doc = KeptStateFile(dir_, os::LocalFileSystem()).Read(1700000003, aside);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->body, "kept");
    EXPECT_TRUE(aside.empty());
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_NE(e.path().extension(), ".tmp") << "temporary file left: " << e.path();
    }
  }
}

TEST_F(KeptStateFileTest, RefusesADocumentOverTheLimit) {
  KeptStateFile file(dir_, os::LocalFileSystem());
  // One byte past 32 MiB; the size is checked before any file is made, so no current file appears.
  auto written = file.Write(std::string(kMaxKeptDocument + 1, 'x'), 1);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "kept state too large: 33554433 bytes");
  EXPECT_FALSE(fs::exists(file.CurrentPath()));
}

TEST(KeptStateCodecTest, RefusesTextsThatDoNotCheckOut) {
  const std::string good = EncodeKeptState("{}", 5);
  EXPECT_EQ(DecodeKeptState(good)->body, "{}");
  EXPECT_EQ(DecodeKeptState(good)->saved_at_unix, 5);
  // The good text is "zelk-kept-state 1 5 ", the digest, a newline and "{}". Its first 17
  // characters end with the "1" and the time sits at index 18, so joining on the rest from 17 or
  // 19 swaps a single field. Two texts with the right start have no newline, and the blank added
  // at the end changes the body, so the digest no longer fits.
  for (const std::string& bad :
       {std::string(""), std::string("zelk-kept-state 1 "), good.substr(0, good.find('\n')),
        "zelk-kept-state 2" + good.substr(17), "zelk-kept-state 1 -5" + good.substr(19),
        "zelk-kept-state 1 x" + good.substr(19), good + " "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeKeptState(bad).has_value());
  }
}

}  // namespace
}  // namespace zelk::desktop::kept_state
