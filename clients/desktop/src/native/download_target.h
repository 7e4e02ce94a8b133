// Where a file the page saves (a download of one of its own blob: URLs) is written: in the
// user's download folder, under the name the page gave, made safe as one file name, and never
// over a file that is there already.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelk::desktop {

// The page's name as one file name: its last "/"- or "\"-separated part, control characters
// and the characters of other systems' forbidden set made "_", leading dots and blanks and
// trailing dots and blanks dropped, at most 200 bytes (cut at a UTF-8 character's start);
// "download" when nothing is left.
std::string DownloadFileName(std::string_view suggested);

// `folder`/`name`, or, when that exists, `folder`/"<stem> (n)<extension>" for the first n from 1
// that does not (a link counts as existing whatever it points at).
std::filesystem::path FreeDownloadPath(const std::filesystem::path& folder, const std::string& name);

}  // namespace zelk::desktop
