#include "clients/desktop/src/shell/entry_document.h"

#include <algorithm>
#include <cctype>

namespace zelk::desktop {
namespace {

std::string AttributeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Just after the first start tag `name` ("<name" then a space, a slash or ">"), in a document
// whose letters are all lower case; npos when there is none.
size_t AfterTag(const std::string& lower, std::string_view name) {
  const std::string open = "<" + std::string(name);
  for (size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
    const size_t after = at + open.size();
    if (after >= lower.size()) break;
    const char next = lower[after];
    if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) continue;
    const size_t close = lower.find('>', after);
    return close == std::string::npos ? std::string::npos : close + 1;
  }
  return std::string::npos;
}

// Where the policy goes: the start of the head's content; without a head, after the html
// element's start tag, else after the document type (a document that begins with anything but
// its type would be drawn in quirks mode), else the start.
size_t PolicyPlace(std::string_view html) {
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view tag : {"head", "html", "!doctype"}) {
    if (const size_t at = AfterTag(lower, tag); at != std::string::npos) return at;
  }
  return 0;
}

}  // namespace

std::string EntryDocument(std::string_view html, std::string_view policy) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           AttributeText(policy) + "\" />";
  const size_t at = PolicyPlace(html);
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, at)).append(meta).append(html.substr(at));
  return out;
}

}  // namespace zelk::desktop
