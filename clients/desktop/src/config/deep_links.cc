/*
 * Picks link arguments out of a command line by comparing raw bytes, and builds the desktop entry
 * that makes the platform hand such links over. StartLinks and the entry's MimeType line both walk
 * kDeepLinkSchemes, so a scheme added there is accepted and registered alike; SecondStartDeepLink
 * has its one prefix written out.
 */
#include "clients/desktop/src/config/deep_links.h"

#include "clients/desktop/src/config/app_identity.h"
#include "platform/os/atomic_write.h"

namespace zelk::desktop {

std::vector<std::string> StartLinks(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    for (std::string_view scheme : kDeepLinkSchemes) {
      if (a.size() > scheme.size() + 3 && a.starts_with(scheme) &&
          std::string_view(a).substr(scheme.size(), 3) == "://") {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

std::optional<std::string> SecondStartDeepLink(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() >= 9 && a.starts_with("ostrel://")) return a;
  }
  return std::nullopt;
}

std::string DesktopEntry(const std::string& exe) {
  // Exec quoting: the path in double quotes with its backslashes, quotes, dollars and grave
  // accents escaped, as the desktop entry format asks.
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    // A line break inside the path would end the Exec line and turn the rest into a line of its
    // own, so it is dropped.
    if (c == '\n' || c == '\r') continue;
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string entry = "[Desktop Entry]\nType=Application\nName=";
  entry.append(kProductName).append("\nComment=").append(kDescription);
  // %u stays outside the quotes, where the launcher replaces it with the link being opened.
  entry.append("\nExec=").append(quoted).append(" %u\nIcon=").append(kIdentifier);
  entry.append("\nTerminal=false\nNoDisplay=false\n");
  entry.append("Categories=Network;Finance;\nMimeType=");
  for (std::string_view s : kDeepLinkSchemes)
    entry.append("x-scheme-handler/").append(s).append(";");
  entry.append("\n");
  return entry;
}

core::Status WriteDesktopEntry(const std::filesystem::path& dir, const std::string& exe,
                               os::FileSystem& fs) {
  const std::string entry = DesktopEntry(exe);
  if (auto written = os::WriteFileAtomic(fs, (dir / (std::string(kIdentifier) + ".desktop")).string(),
                                         core::AsBytes(entry), [](std::string_view) {});
      !written) {
    return core::Fail("write desktop entry: " + written.error().Text());
  }
  return {};
}

}  // namespace zelk::desktop
