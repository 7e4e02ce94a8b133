/*
 * Builds client error texts: UrlError puts the operation name from MethodOp and the quoted URL
 * before the cause it wraps, and ErrnoText words a system error.
 */
#include "platform/http/errors.h"

#include <cstring>
#include <string>

#include "platform/core/strconv.h"

namespace zelk::http {

std::string MethodOp(std::string_view method) {
  std::string op(method);
  // Starting at 1 keeps the first letter as given: "POST" becomes "Post", and an empty method
  // stays empty.
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] + ('a' - 'A'));
  }
  return op;
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

core::Error UrlError(std::string_view method, std::string_view url, const core::Error& cause) {
  return core::Error::Wrap(MethodOp(method) + " " + core::Quote(url), cause);
}

}  // namespace zelk::http
