/*
 * Each Set that can refuse its text parses it first and writes through the pointer only on
 * success, so a bad argument leaves the caller's variable unchanged.
 */
#include "platform/flag/values.h"

#include "platform/core/duration_text.h"
#include "platform/core/parse_number.h"
#include "platform/flag/errors.h"

namespace zelk::flag {
namespace {

// Go's flag package reduces strconv's errors to these two texts.
core::Error NumberError(const core::Error& e) {
  return FlagError(e.Is(core::kNumRange) ? FlagReason::kOutOfRange : FlagReason::kParseError);
}

}  // namespace

core::Status StringValue::Set(std::string_view text) {
  p_->assign(text);
  return {};
}

core::Status BoolValue::Set(std::string_view text) {
  auto v = core::ParseBool(text);
  if (!v) return core::Fail(FlagError(FlagReason::kParseError));
  *p_ = *v;
  return {};
}

core::Status Int64Value::Set(std::string_view text) {
  // Base 0 lets the prefix choose the base, so "0x10" stores 16; 64 is the width in bits.
  auto v = core::ParseInt(text, 0, 64);
  if (!v) return core::Fail(NumberError(v.error()));
  *p_ = *v;
  return {};
}

core::Status Uint64Value::Set(std::string_view text) {
  auto v = core::ParseUint(text, 0, 64);
  if (!v) return core::Fail(NumberError(v.error()));
  *p_ = *v;
  return {};
}

std::string DurationValue::String() const { return core::FormatDuration(*p_); }

core::Status DurationValue::Set(std::string_view text) {
  auto v = core::ParseDuration(text);
  // The error's kind is not looked at here, so a duration too large to hold is a parse error too.
  if (!v) return core::Fail(FlagError(FlagReason::kParseError));
  *p_ = *v;
  return {};
}

}  // namespace zelk::flag
