// Nullable owns its message: copies are deep and independent, moves hand the message over and
// leave the source empty, and self-assignment keeps the value.
#include "platform/proto/nullable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelk::proto {
namespace {

// Counts live values, so that a leak or a double delete shows in the count.
struct Counted {
  static inline int live = 0;
  std::string text;
  explicit Counted(std::string t = "") : text(std::move(t)) { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  ~Counted() { --live; }
  friend bool operator==(const Counted& a, const Counted& b) { return a.text == b.text; }
};

TEST(NullableTest, OwnsItsValueThroughCopiesMovesAndResets) {
  {
    Nullable<Counted> a;
    EXPECT_FALSE(a);
    a.Emplace().text = "x";
    Nullable<Counted> b = a;
    b->text = "y";
    EXPECT_EQ(a->text, "x");  // deep copy
    EXPECT_EQ(Counted::live, 2);
    Nullable<Counted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c->text, "y");
    EXPECT_EQ(Counted::live, 2);
    c = a;
    EXPECT_EQ(c, a);
    EXPECT_EQ(Counted::live, 2);
    Nullable<Counted>& self = c;
    c = self;
    c = std::move(self);
    EXPECT_EQ(c->text, "x");
    c = Nullable<Counted>();
    EXPECT_FALSE(c);
    EXPECT_EQ(Counted::live, 1);
    EXPECT_NE(c, a);
    c = Counted("z");
    EXPECT_EQ(Counted::live, 2);
    a = std::move(c);
    EXPECT_EQ(a->text, "z");
    EXPECT_EQ(Counted::live, 1);
    a.reset();
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(a, c);  // both empty
    a.Emplace();
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace zelk::proto
