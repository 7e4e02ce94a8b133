// JSON string literals as JavaScript's JSON.stringify writes them, for the documents whose
// bytes must match what a page or a signer wrote: the quote and the backslash escaped, the
// five short escapes (\b \f \n \r \t), the other control characters as \u00xx with lowercase
// digits, and every other byte as it is (the text is UTF-8 already).
#pragma once

#include <string>
#include <string_view>

namespace zelk::core {

void AppendJsonString(std::string_view text, std::string& out);

}  // namespace zelk::core
