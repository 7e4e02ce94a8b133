// A logger that keeps every line, for tests to read back.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/logger.h"

namespace zelk::chain {

class CapturingLogger final : public Logger {
 public:
  struct Line {
    LogLevel level;
    std::string message;
    std::vector<LogField> fields;
    bool operator==(const Line&) const = default;
  };

  void Log(LogLevel level, std::string_view message, std::span<const LogField> fields) override {
    lines_.push_back(Line{level, std::string(message), {fields.begin(), fields.end()}});
  }
  const std::vector<Line>& Lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};

}  // namespace zelk::chain
