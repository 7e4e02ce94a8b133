/*
 * Builds a preload list from libraries already loaded in this process and keeps it in the
 * environment for a while. ChoosePagePreload passes LoadedLibraries through PagePreloadList and
 * records in preload_set whether it added the variable. EndPagePreload acts on that flag alone, so
 * a value that was there before stays.
 */
#include "clients/desktop/src/shell/page_preload.h"

#include <glib.h>
#include <link.h>

#include <filesystem>

namespace zelk::desktop {
namespace {

bool preload_set = false;

// Whether `name` is the library `wanted` names, with or without a version suffix.
bool SameLibrary(std::string_view name, std::string_view wanted) {
  if (!name.starts_with(wanted)) return false;
  const std::string_view rest = name.substr(wanted.size());
  // What follows must be empty or start with a dot: "libx.so.1" leaves ".1" and matches "libx.so",
  // "libx.so2" does not.
  return rest.empty() || rest.starts_with('.');
}

}  // namespace

std::optional<std::string> PagePreloadList(std::span<const std::string> loaded,
                                           std::span<const std::string_view> wanted) {
  std::string list;
  for (std::string_view library : wanted) {
    for (const std::string& path : loaded) {
      if (path.find_first_of(": ") != std::string::npos) continue;
      if (!SameLibrary(std::filesystem::path(path).filename().native(), library)) continue;
      if (!list.empty()) list += ':';
      list += path;
      break;
    }
  }
  if (list.empty()) return std::nullopt;
  return list;
}

std::vector<std::string> LoadedLibraries() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The main program is reported with an empty name and the vDSO without a path, so neither
        // passes.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        }
        // A nonzero return would end the walk at this library.
        return 0;
      },
      &paths);
  return paths;
}

void ChoosePagePreload() {
  if (g_getenv(kPreloadVariable) != nullptr) return;
  const std::vector<std::string> loaded = LoadedLibraries();
  const std::optional<std::string> list = PagePreloadList(loaded, kSelfBoundLibraries);
  if (!list) return;
  preload_set = g_setenv(kPreloadVariable, list->c_str(), FALSE);
}

void EndPagePreload() {
  if (!preload_set) return;
  preload_set = false;
  g_unsetenv(kPreloadVariable);
}

}  // namespace zelk::desktop
