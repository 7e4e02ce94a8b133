// Which runes print: Go's unicode.IsPrint, shared by the quoting of strconv.h and the cleaning of
// outside text (outside_text.h).
#pragma once

namespace zelk::core {

// A close reading of Go's unicode.IsPrint for the ranges that occur in practice: controls,
// the C1 block, soft hyphen, separators, format runes and non-characters are not printable;
// the ASCII space is.
bool IsPrint(char32_t r);

}  // namespace zelk::core
