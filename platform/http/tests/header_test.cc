/*
 * Checks that header names match whatever their case, that Add appends while Set replaces, and
 * that fields keep their order.
 */
#include "platform/http/header.h"

#include <gtest/gtest.h>

#include "platform/core/strconv.h"

namespace zelk::http {
namespace {

TEST(HeaderTest, NamesIgnoreCaseAndKeepOrder) {
  Header h;
  h.Add("Content-Type", "text/plain");
  h.Add("X-A", "1");
  h.Add("x-a", "2");
  EXPECT_TRUE(h.Has("CONTENT-TYPE"));
  EXPECT_EQ(h.Get("content-type"), "text/plain");
  EXPECT_EQ(h.Values("X-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.Get("missing"), "");

  // Set replaces both "X-A" and "x-a" with one field, so two fields remain of three.
  h.Set("X-A", "3");
  EXPECT_EQ(h.Values("x-a"), (std::vector<std::string>{"3"}));
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0].first, "Content-Type");

  h.Del("content-TYPE");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_FALSE(core::EqualFoldASCII("abc", "abd"));
  // A matching prefix is not enough.
  EXPECT_FALSE(core::EqualFoldASCII("abc", "ab"));
}

}  // namespace
}  // namespace zelk::http
