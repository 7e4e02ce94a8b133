// The appearance the page's state document names, read natively from the kept copy of it, for
// what the window shows before the page paints.
//
// Kept document (the page's state/keptState.ts): {"version": 1, "keys": {<local storage key>:
// <its text>, ...}}; the state document is the text under "zelk_desktop_state_v1", a JSON object
// whose "appearance" is "light", "dark" or "system".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop::kept_state {

// "light" or "dark" when the kept document's state document names one; nothing for "system",
// any other value, a document without a state document, or text that does not read. Reads only
// as far as the value it looks for.
std::optional<std::string> KeptAppearance(std::string_view kept_document);

}  // namespace zelk::desktop::kept_state
