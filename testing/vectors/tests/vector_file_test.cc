/*
 * Exercises the vector file readers on small files written into a temporary folder that plays the
 * source tree. The fixture points ZELK_SOURCE_DIR at that folder before each test body, and the
 * readers look the variable up when they build a path, so names such as v/a.json resolve there.
 * Failures the readers are meant to report are caught by EXPECT_NONFATAL_FAILURE, and the test
 * then checks the fallback value that came back.
 */
#include "testing/vectors/vector_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace zelk::vectors {
namespace {

namespace fs = std::filesystem;

// A source tree of its own in a temporary folder, with ZELK_SOURCE_DIR pointing at it.
class VectorFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vector_file_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "v");
    const char* old = std::getenv("ZELK_SOURCE_DIR");
    if (old != nullptr) old_ = old;
    ::setenv("ZELK_SOURCE_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) {
      ::unsetenv("ZELK_SOURCE_DIR");
    } else {
      ::setenv("ZELK_SOURCE_DIR", old_.c_str(), 1);
    }
    fs::remove_all(root_);
  }
  // VectorFile keeps documents by relative name, not by root folder, so a JSON name read in one
  // test must not be reused with other text by another test of the same process.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

  fs::path root_;
  std::string old_;
};

TEST_F(VectorFileTest, ReadsSectionsOnceAndKeepsThem) {
  Write("v/a.json", R"({"cases":[{"in":1},{"in":2}],"names":{"x":"y"}})");
  const auto& cases = VectorSection("v/a.json", "cases");
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[1]["in"], 2);
  EXPECT_EQ(VectorSection("v/a.json", "names")["x"], "y");
  // The document is parsed once: a later change of the file is not seen, and the reference
  // taken before stays valid.
  Write("v/a.json", R"({"cases":[]})");
  EXPECT_EQ(&VectorSection("v/a.json", "cases"), &cases);
  EXPECT_EQ(cases.size(), 2u);
}

TEST_F(VectorFileTest, MissingOrBrokenInputFailsTheTest) {
  Write("v/broken.json", R"({"cases":[1,)");
  Write("v/empty.json", R"({"cases":[],"scalar":3})");
  struct Case {
    const char* file;
    const char* section;
  };
  // The first two cases fail in VectorFile, the other three in VectorSection; both messages
  // contain the relative name, which is the text expected below.
  for (const Case c : {Case{"v/none.json", "cases"}, Case{"v/broken.json", "cases"},
                       Case{"v/empty.json", "cases"}, Case{"v/empty.json", "scalar"},
                       Case{"v/empty.json", "absent"}}) {
    SCOPED_TRACE(std::string(c.file) + " " + c.section);
    const nlohmann::json* got = nullptr;
    // The macro accepts exactly one failure, so VectorSection must not add its own after
    // VectorFile has reported a discarded document.
    EXPECT_NONFATAL_FAILURE(got = &VectorSection(c.file, c.section), c.file);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->is_array());
    EXPECT_TRUE(got->empty());
  }
  // A broken file fails each test that reads it, also after the first read.
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(VectorFile("v/broken.json").is_discarded()), "cannot read");
}

TEST_F(VectorFileTest, SourceTextIsByteExact) {
  // The explicit length keeps what follows the zero byte: 8 characters, CR LF, the zero, "two" and
  // LF make 15.
  const std::string text("line one\r\n\0two\n", 15);
  Write("v/usage.txt", text);
  EXPECT_EQ(SourceText("v/usage.txt"), text);
  EXPECT_EQ(SourcePath("v/usage.txt"), (root_ / "v/usage.txt").string());
  std::string missing = "x";
  EXPECT_NONFATAL_FAILURE(missing = SourceText("v/absent.txt"), "cannot read");
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace zelk::vectors
