/*
 * Converts single field values between C++ types and JSON. The writers pick number or text by
 * style, and the readers check a value's kind and range before they assign, so null and a refused
 * value both leave `out` as it was. Most refusals are worded by BadValue, which names the field;
 * big integers have error texts of their own. UnmarshalJson is the entry for whole texts: it
 * parses under a size limit and hands the tree to the message's FromJson.
 */
#include "platform/proto/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/core/base64.h"
#include "platform/core/bigint.h"
#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/proto/enum_table.h"
#include "platform/proto/message.h"

namespace zelk::proto {
namespace {

core::Error BadValue(std::string_view field, std::string_view why) {
  std::string text = "proto: bad value for field \"";
  text.append(field).append("\": ").append(why);
  return core::Error::New(std::move(text));
}

// An integer given as a JSON number or as a string of decimal digits.
template <typename T>
core::Status ReadInteger(const Json& v, std::string_view field, T& out) {
  if (v.is_null()) return {};
  // True for both integer kinds of the JSON library, signed and unsigned; the branches below tell
  // them apart.
  if (v.is_number_integer()) {
    if constexpr (std::is_signed_v<T>) {
      // The unsigned kind is compared as unsigned. Read as int64_t, 2^64 - 1 would turn into -1
      // and pass the range check below.
      if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
          return core::Fail(BadValue(field, "integer out of range"));
        }
        out = static_cast<T>(u);
        return {};
      }
      const auto s = v.get<int64_t>();
      // Compared in 64 bits before the cast narrows: 3000000000 for an int32_t is refused here
      // instead of wrapping to a negative number.
      if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) {
        return core::Fail(BadValue(field, "integer out of range"));
      }
      out = static_cast<T>(s);
    } else {
      // A value built in code as a signed number (json = 5) is unsigned when not negative;
      // parsed text gives non-negative numbers the unsigned kind already.
      if (!v.is_number_unsigned() && v.get<int64_t>() < 0) {
        return core::Fail(BadValue(field, "negative value"));
      }
      // The value is known not to be negative by now, so reading it as unsigned keeps it. For
      // uint32_t, 4294967296 is then refused as one above the maximum.
      const auto u = v.get<uint64_t>();
      if (u > std::numeric_limits<T>::max()) {
        return core::Fail(BadValue(field, "integer out of range"));
      }
      out = static_cast<T>(u);
    }
    return {};
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 5.0 and 1e3 pass as integers, 1.5 does not. NaN is unequal to itself and so fails here too;
    // the infinities pass and are caught by the bounds.
    if (std::trunc(d) != d) return core::Fail(BadValue(field, "not an integer"));
    // The bounds are powers of two, which a double holds exactly; the type's maximum is not
    // (2^64 - 1 rounds up to 2^64), so the upper bound is exclusive.
    constexpr int kBits = std::numeric_limits<T>::digits;
    // For int32_t kBits is 31, so upper is 2147483648.0 and lower its negative. The lower bound is
    // itself a valid value and is accepted, the upper one is not. Both checks must come before the
    // cast, as converting a double outside the type's range is undefined.
    const double upper = std::ldexp(1.0, kBits);
    const double lower = std::is_signed_v<T> ? -upper : 0.0;
    if (d < lower) {
      return core::Fail(
          BadValue(field, std::is_signed_v<T> ? "integer out of range" : "negative value"));
    }
    if (d >= upper) return core::Fail(BadValue(field, "integer out of range"));
    out = static_cast<T>(d);
    return {};
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    T parsed{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 and only the
    // end position shows the rest.
    const bool whole = end == s.data() + s.size() && !s.empty();
    // On overflow from_chars still moves past all the digits. That separates a number that is too
    // large, "99999999999" for an int32_t, from the same digits followed by other text, which is
    // not an integer at all.
    if (ec == std::errc::result_out_of_range && whole) {
      return core::Fail(BadValue(field, "integer out of range"));
    }
    if (ec != std::errc() || !whole) {
      // An unsigned field given a minus sign and digits.
      if (std::is_unsigned_v<T> && s.size() > 1 && s[0] == '-' &&
          s.find_first_not_of("0123456789", 1) == std::string::npos) {
        // from_chars takes no minus sign for an unsigned type, so "-5" arrives here as a syntax
        // error and is given the same wording as the number -5. A bare "-" or "-5x" stays "not an
        // integer".
        return core::Fail(BadValue(field, "negative value"));
      }
      return core::Fail(BadValue(field, "not an integer: " + s));
    }
    out = parsed;
    return {};
  }
  return core::Fail(BadValue(field, "not an integer"));
}

// Takes any JSON number, integers included, and strings holding either one of the three special
// names or a decimal number.
template <typename T>
core::Status ReadReal(const Json& v, std::string_view field, T& out) {
  if (v.is_null()) return {};
  if (v.is_number()) {
    out = static_cast<T>(v.get<double>());
    return {};
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "NaN") {
      out = std::numeric_limits<T>::quiet_NaN();
    } else if (s == "Infinity") {
      out = std::numeric_limits<T>::infinity();
    } else if (s == "-Infinity") {
      out = -std::numeric_limits<T>::infinity();
    } else {
      double d = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      // "1.5x" fails by its end position and "1e999" by its range error; both are reported as not
      // a number.
      if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
        return core::Fail(BadValue(field, "not a number: " + s));
      }
      out = static_cast<T>(d);
    }
    return {};
  }
  return core::Fail(BadValue(field, "not a number"));
}

// The JSON kind of a value as Go's encoding/json names it in its errors.
std::string_view GoJsonKind(const Json& v) {
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  // Also the answer for null, but ReadJsonBigInt has dealt with null and strings before it asks.
  return "string";
}

}  // namespace

Json JsonUint64(uint64_t v, JsonStyle style) {
  // Both mapping styles write text, because many JSON readers hold numbers as doubles:
  // 9007199254740993 (2^53 + 1) would come back as 9007199254740992.
  return style != JsonStyle::kPlain ? Json(std::to_string(v)) : Json(v);
}

Json JsonInt64(int64_t v, JsonStyle style) {
  return style != JsonStyle::kPlain ? Json(std::to_string(v)) : Json(v);
}

Json JsonBytes(core::ByteView v) { return Json(core::Base64Encode(v)); }

Json JsonBigInt(const BigIntField& v) { return Json(v ? core::ToDecimal(*v) : std::string("0")); }

Json JsonBigInt(const core::BigInt& v) { return Json(core::ToDecimal(v)); }

namespace {

// NaN and the infinities as the protobuf JSON mapping writes them; a JSON number cannot hold them.
template <typename T>
std::optional<Json> NonFinite(T v) {
  if (std::isnan(v)) return Json("NaN");
  if (std::isinf(v)) return Json(v > 0 ? "Infinity" : "-Infinity");
  return std::nullopt;
}

}  // namespace

Json JsonFloat(float v) {
  // Must come first, since the JSON library would write a non-finite number as null.
  if (auto special = NonFinite(v)) return *special;
  // The shortest text that reads back to this float, held as the double of that text, so that
  // 0.1f is written 0.1 and not as the digits of its double widening.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // The plain widening, 0.10000000149011612 for 0.1f, stays as the result should to_chars fail;
  // otherwise the next line replaces it.
  double d = v;
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return Json(d);
}

Json JsonDouble(double v) {
  if (auto special = NonFinite(v)) return *special;
  return Json(v);
}

Json JsonEnum(int32_t v, std::string_view name, JsonStyle style) {
  // Applies to kProtoAll as well. A value without a name, such as 7 with an empty `name`, falls
  // through to its number.
  if (style != JsonStyle::kPlain && !name.empty()) return Json(std::string(name));
  return Json(v);
}

core::Status ReadJsonInt32(const Json& v, std::string_view field, int32_t& out) {
  return ReadInteger(v, field, out);
}
core::Status ReadJsonUint32(const Json& v, std::string_view field, uint32_t& out) {
  return ReadInteger(v, field, out);
}
core::Status ReadJsonInt64(const Json& v, std::string_view field, int64_t& out) {
  return ReadInteger(v, field, out);
}
core::Status ReadJsonUint64(const Json& v, std::string_view field, uint64_t& out) {
  return ReadInteger(v, field, out);
}

core::Status ReadJsonBool(const Json& v, std::string_view field, bool& out) {
  if (v.is_null()) return {};
  // Only true and false are taken; the string "true" and the number 1 are refused.
  if (!v.is_boolean()) return core::Fail(BadValue(field, "not a bool"));
  out = v.get<bool>();
  return {};
}

core::Status ReadJsonFloat(const Json& v, std::string_view field, float& out) {
  return ReadReal(v, field, out);
}
core::Status ReadJsonDouble(const Json& v, std::string_view field, double& out) {
  return ReadReal(v, field, out);
}

core::Status ReadJsonString(const Json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return core::Fail(BadValue(field, "not a string"));
  out = v.get<std::string>();
  return {};
}

core::Status ReadJsonBytes(const Json& v, std::string_view field, core::Bytes& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return core::Fail(BadValue(field, "not a base64 string"));
  auto decoded = core::Base64DecodeLenient(v.get_ref<const std::string&>());
  // The decoder's own error text becomes the reason given after the field's name.
  if (!decoded) return core::Fail(BadValue(field, decoded.error().Text()));
  out = std::move(*decoded);
  return {};
}

core::Status ReadJsonBigInt(const Json& v, std::string_view field, BigIntField& out) {
  // An amount's own errors come back unchanged, as its JSON reader words them.
  (void)field;
  if (v.is_null()) return {};
  // A JSON number is refused even when it is whole: 5 gives "json: cannot unmarshal number into Go
  // value of type string".
  if (!v.is_string()) {
    return core::Fail("json: cannot unmarshal " + std::string(GoJsonKind(v)) +
                      " into Go value of type string");
  }
  const auto& s = v.get_ref<const std::string&>();
  auto parsed = core::ParseIntegerLiteral(s, kMaxBigIntBits);
  // The parser fails in two ways, told apart by too_wide: text that is no integer gets the syntax
  // error, while a well-formed one beyond kMaxBigIntBits is reported as out of range.
  if (!parsed && !parsed.error().too_wide) {
    return core::Fail(BigIntSyntaxError(s));
  }
  if (!parsed) return core::Fail("integer out of range: " + s);
  out = std::move(*parsed);
  return {};
}

core::Status ReadJsonBigInt(const Json& v, std::string_view field, core::BigInt& out) {
  BigIntField held;
  RETURN_IF_ERROR(ReadJsonBigInt(v, field, held));
  // `held` is still empty after a null, and `out` then keeps its value.
  if (held) out = std::move(*held);
  return {};
}

core::Status ReadJsonEnum(const Json& v, std::string_view field, const EnumTable& e,
                          int32_t& out) {
  if (v.is_null()) return {};
  // Every string is looked up as a name and returns from this branch, so ReadInteger's reading of
  // digits in a string is not reached for enums. A number is checked only against int32_t, not
  // against the names in `e`.
  if (v.is_string()) {
    const std::optional<int32_t> n = EnumNumber(e, v.get_ref<const std::string&>());
    if (!n) return core::Fail(BadValue(field, "unknown enum name " + v.get<std::string>()));
    out = *n;
    return {};
  }
  return ReadInteger(v, field, out);
}

core::Status ReadJsonArray(const Json& v, std::string_view field,
                           const std::function<core::Status(const Json&)>& each) {
  if (v.is_null()) return {};
  if (!v.is_array()) return core::Fail(BadValue(field, "not an array"));
  // Stops at the first error, with the elements before it already handed to `each`. A null element
  // is passed on like any other.
  for (const Json& e : v) RETURN_IF_ERROR(each(e));
  return {};
}

core::Error UnknownJsonField(std::string_view message, std::string_view key) {
  std::string text = "proto: unknown field \"";
  text.append(key).append("\" in ").append(message);
  return core::Error::New(std::move(text));
}

core::Error JsonNotObject(std::string_view message) {
  std::string text = "proto: ";
  text.append(message).append(": JSON value is not an object");
  return core::Error::New(std::move(text));
}

core::Status UnmarshalJson(std::string_view text, Message& m, size_t max_bytes) {
  auto j = core::ReadJson(text, max_bytes);
  // A text that does not parse returns before FromJson runs, so `m` is unchanged. Nothing here
  // resets `m` first.
  if (!j) return core::Fail(core::Error::Wrap("proto", j.error()));
  return m.FromJson(*j);
}

}  // namespace zelk::proto
