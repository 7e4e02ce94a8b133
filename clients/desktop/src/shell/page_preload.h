// Which libraries the page's processes load first, so that their start spends less time in the
// dynamic loader.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::desktop {

// The environment variable through which the dynamic loader takes the libraries it loads first.
inline constexpr char kPreloadVariable[] = "LD_PRELOAD";

// The libraries WebKitGTK links whose own relocations name symbols they define themselves, by
// the thousand: a speech voice's tables (about 31,000 here). glibc looks each of those symbols
// up through the process's whole search list from its start, past every library loaded before
// the one that defines it (about 60 in a page's process), which was half of the loader's symbol
// look-ups in every process that links WebKit. Loaded first, each is found at the first try:
// no other library here defines their symbols, so every binding stays what it was. This program
// names them first among its own libraries (clients/desktop/CMakeLists.txt); the page's
// processes, WebKit's own programs, take them through kPreloadVariable while WebKit starts them.
inline constexpr std::string_view kSelfBoundLibraries[] = {"libflite_cmu_time_awb.so"};

// The preload list for the page's processes: the path of each library of `wanted` among
// `loaded` (the paths of the libraries this process has loaded), matched by file name up to
// its version suffix ("libx.so" matches ".../libx.so.1"), in the order of `wanted`, separated by
// ':'; nothing when none is loaded, and a path the list cannot carry (':' or a space) is left
// out.
std::optional<std::string> PagePreloadList(std::span<const std::string> loaded,
                                           std::span<const std::string_view> wanted);

// The paths of the libraries this process has loaded, as the dynamic loader names them.
std::vector<std::string> LoadedLibraries();

// Sets kPreloadVariable to the page's preload list for the processes WebKit starts next (the
// window's page and network processes), unless the person set the variable themselves (whatever
// its value: their choice stands) or none of the libraries is loaded. Call it once, first thing
// at start, before any other thread runs (the variable is added to the environment).
void ChoosePagePreload();

// Takes the variable ChoosePagePreload set out of the environment again, once WebKit has started
// the window's processes, so that no other child (the miner, a program opening a link) loads
// libraries it does not use; nothing when it set none. Added last, the variable is taken out
// without moving the entries before it, which other threads may be reading.
void EndPagePreload();

}  // namespace zelk::desktop
