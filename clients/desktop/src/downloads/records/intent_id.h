// The form of an intent id as the download commands accept it. The id names the files of a
// download in the downloads directory, so nothing else may ever reach a path.
#pragma once

#include <string_view>

namespace zelk::desktop::downloads {

// 1 to 128 characters, each an ASCII letter, an ASCII digit or one of "-", ".", ":", "_".
// "." and ".." pass the character rule but are refused too: they name directories, not files.
bool ValidIntentId(std::string_view id);

inline constexpr std::string_view kInvalidIntentId = "invalid intent id";

}  // namespace zelk::desktop::downloads
