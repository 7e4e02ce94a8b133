/*
 * Converts the window's state to JSON and back. Loading reads the file whole and leaves the
 * judging to ParseWindowState, which insists on a positive size but lets other unusable members
 * fall back to their defaults. Saving writes the same member names, so the two must change
 * together.
 */
#include "clients/desktop/src/config/window_state.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/core/json_reader.h"
#include "platform/os/atomic_write.h"

namespace zelk::desktop {
namespace {

// The file holds a few numbers; anything much larger is not one the shell wrote.
constexpr size_t kMaxWindowStateBytes = 64 << 10;

using nlohmann::json;

// Nothing for an absent member, a string or a fraction such as 800.5. The range is tested on 64
// bits before the cast, so 100001 is refused rather than narrowed.
std::optional<int> IntMember(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  int64_t v = it->get<int64_t>();
  if (v < -100000 || v > 100000) return std::nullopt;
  return static_cast<int>(v);
}

bool BoolMember(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::optional<WindowState> LoadWindowState(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ParseWindowState(text);
}

std::optional<WindowState> ParseWindowState(std::string_view text) {
  core::Result<json> read = core::ReadSortedJson(text, kMaxWindowStateBytes);
  if (!read) return std::nullopt;
  json& doc = *read;
  // The order matters: indexing a non-const object adds a missing key, so contains has to come
  // before doc["main"].
  if (!doc.is_object() || !doc.contains("main") || !doc["main"].is_object()) return std::nullopt;
  const json& m = doc["main"];
  WindowState s;
  auto w = IntMember(m, "width"), h = IntMember(m, "height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  // A bad size rejects the whole state, but a bad x or y only leaves that coordinate unset.
  s.x = IntMember(m, "x");
  s.y = IntMember(m, "y");
  s.maximized = BoolMember(m, "maximized", false);
  s.visible = BoolMember(m, "visible", true);
  s.decorated = BoolMember(m, "decorated", true);
  s.fullscreen = BoolMember(m, "fullscreen", false);
  return s;
}

bool SaveWindowState(const std::filesystem::path& file, const WindowState& s) {
  json m = {{"width", s.width},     {"height", s.height},       {"maximized", s.maximized},
            {"visible", s.visible}, {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  // An unset coordinate is left out of the file, so it reads back as unset.
  if (s.x) m["x"] = *s.x;
  if (s.y) m["y"] = *s.y;
  return os::WriteFileAtomic(file.string(), json{{"main", m}}.dump()).has_value();
}

}  // namespace zelk::desktop
