// Integer and boolean texts read as Go's strconv.ParseInt, ParseUint and ParseBool read them.
//
// Integers: an optional sign (ParseInt only: "+" or "-"), then digits of the base. With base 0
// the base comes from the prefix: "0b"/"0B" binary, "0o"/"0O" octal, "0x"/"0X" hexadecimal,
// a lone leading "0" octal, else decimal; with base 0 single underscores may separate digits
// (and follow a prefix) as in Go literals. Booleans: 1 t T TRUE true True, 0 f F FALSE false
// False.
//
// Failures carry Go's NumError text, `strconv.<Func>: parsing "<text quoted>": <reason>`, where
// the reason is "invalid syntax" (kind kNumSyntax) or "value out of range" (kind kNumRange).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::core {

inline constexpr std::string_view kStrconvCodespace = "core/strconv";
inline constexpr ErrorKind kNumSyntax{kStrconvCodespace, 1};
inline constexpr ErrorKind kNumRange{kStrconvCodespace, 2};

// base is 0 or 2..36; bit_size is 1..64 (the value must fit that many bits, signed for
// ParseInt). Other arguments are caller bugs.
Result<int64_t> ParseInt(std::string_view text, int base, int bit_size);
Result<uint64_t> ParseUint(std::string_view text, int base, int bit_size);
Result<bool> ParseBool(std::string_view text);

}  // namespace zelk::core
