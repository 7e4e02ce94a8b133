// The body route's turns: calls beyond the turns wait in order for one, within a bound.
#include "clients/desktop/src/shell/body_turns.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zelk::desktop {
namespace {

struct TurnsCase {
  const char* name;
  // Each letter asks for a call of that name ('A'-'Z': a call that gives its turn back as soon
  // as it starts, as one answered at once would); each '-' gives a held turn back.
  std::string steps;
  std::string started;  // the calls started, in order
  std::string refused;  // the calls refused
  size_t holding;
  size_t waiting;
};

// Two turns, two calls waiting at most.
TEST(BodyTurnsTest, StartsWaitsAndRefusesAsTheTurnsAllow) {
  const TurnsCase cases[] = {
      {"within the turns each starts at once", "ab", "ab", "", 2, 0},
      {"beyond the turns each waits and starts in order as turns come back", "abcd---", "abcd", "",
       1, 0},
      {"beyond the waiting ones each is refused and never starts", "abcdef----", "abcd", "ef", 0,
       0},
      {"a refused call leaves room for one asked after a turn came back", "abcde-f", "abc", "e", 2,
       2},
      {"a turn given back with none waiting is free for the next call", "a-b-c", "abc", "", 1, 0},
      {"a call giving its turn back as it starts passes it on at once", "abCd-", "abCd", "", 2, 0},
      {"more given back than held makes no extra turn", "--abc", "ab", "", 2, 1},
  };
  for (const TurnsCase& c : cases) {
    SCOPED_TRACE(c.name);
    BodyTurns turns(2, 2);
    std::string started, refused;
    for (const char step : c.steps) {
      if (step == '-') {
        turns.GiveBack();
        continue;
      }
      const bool at_once = std::isupper(static_cast<unsigned char>(step)) != 0;
      const bool asked = turns.Ask([&turns, &started, step, at_once] {
        started += step;
        if (at_once) turns.GiveBack();
      });
      if (!asked) refused += step;
    }
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(turns.Holding(), c.holding);
    EXPECT_EQ(turns.Waiting(), c.waiting);
  }
}

}  // namespace
}  // namespace zelk::desktop
