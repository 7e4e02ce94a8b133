/*
 * Checks that FormatLogLine puts local date and time before the message and ends the line.
 */
#include "platform/core/log_line.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace zelk::core {
namespace {

TEST(LogLineTest, PrefixIsLocalDateAndTime) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  // Months count from 0, so 2 is March.
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  // A negative value lets mktime work out daylight saving itself, so the hour comes back as 7.
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  EXPECT_EQ(FormatLogLine(when, "hello"), "2024/03/05 07:08:09 hello\n");
  const std::string now = FormatLogLine(std::time(nullptr), "x");
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d x\n)")));
}

}  // namespace
}  // namespace zelk::core
