// The built-in flag types. Each writes through to a variable the caller owns, which must outlive
// the flag set. Numbers are read as Go's strconv with base 0 (so "0x10", "0o17", "1_000" work),
// durations as Go's time.ParseDuration, switches as Go's strconv.ParseBool.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/flag/value.h"

namespace zelk::flag {

class StringValue final : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  core::Status Set(std::string_view text) override;
  std::string_view TypeName() const override { return "string"; }
  std::string ZeroString() const override { return ""; }
  bool QuotesDefault() const override { return true; }

 private:
  std::string* p_;
};

class BoolValue final : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  core::Status Set(std::string_view text) override;
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }

 private:
  bool* p_;
};

// Go's int64 and, on 64-bit platforms, int; both are listed as "int".
class Int64Value final : public Value {
 public:
  explicit Int64Value(int64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  core::Status Set(std::string_view text) override;
  std::string_view TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }

 private:
  int64_t* p_;
};

// Go's uint64 and, on 64-bit platforms, uint; both are listed as "uint".
class Uint64Value final : public Value {
 public:
  explicit Uint64Value(uint64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  core::Status Set(std::string_view text) override;
  std::string_view TypeName() const override { return "uint"; }
  std::string ZeroString() const override { return "0"; }

 private:
  uint64_t* p_;
};

// Written as Go's Duration.String() ("1m0s"), read as time.ParseDuration ("90s", "1h30m").
class DurationValue final : public Value {
 public:
  explicit DurationValue(std::chrono::nanoseconds* p) : p_(p) {}
  std::string String() const override;
  core::Status Set(std::string_view text) override;
  std::string_view TypeName() const override { return "duration"; }
  std::string ZeroString() const override { return "0s"; }

 private:
  std::chrono::nanoseconds* p_;
};

}  // namespace zelk::flag
