// The names of upload bundle files:
//   name   := seconds "-" random "-" clean
//   seconds = the creation time in whole seconds since 1970, decimal
//   random  = 12 lower-case hex digits of 6 bytes from the system's random source
//   clean   = the first 120 characters of the caller's file name, each ASCII letter, digit,
//             "-", "." and "_" kept and every other character (a non-ASCII one counts once)
//             replaced by "_"; "upload.bin" when that leaves nothing
// The name never holds a path separator, so a bundle always lands in the bundle folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::desktop::uploads {

inline constexpr size_t kBundleNameChars = 120;

// The `clean` part of a caller's file name (characters decoded as UTF-8; a byte that does not
// start a valid sequence counts as one character).
std::string CleanBundleFileName(std::string_view file_name);

std::string BundleFileName(uint64_t unix_secs, const std::array<uint8_t, 6>& random,
                           std::string_view file_name);

}  // namespace zelk::desktop::uploads
