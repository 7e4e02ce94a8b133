/*
 * Fills a template in one left-to-right pass, where a verb other than "%%" uses up one argument,
 * and makes errors from the result. For example, "%d of %q" with 3 and a b gives 3 of "a b".
 */
#include "platform/core/error_template.h"

#include "platform/core/strconv.h"

namespace zelk::core {

std::string FillErrorTemplate(std::string_view text, std::span<const std::string_view> args) {
  std::string out;
  out.reserve(text.size());
  auto next = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    // The test above leaves a character after the percent sign, so this step stays in range.
    const char verb = text[++i];
    if (verb == '%') {
      out.push_back('%');
    } else if (next == args.end()) {
      out.append("%!").push_back(verb);
      out.append("(MISSING)");
    } else if (verb == 'q') {
      out.append(Quote(*next++));
    } else {
      out.append(*next++);
    }
  }
  return out;
}

Error ErrorFromTemplate(ErrorKind kind, std::string_view text,
                       std::initializer_list<std::string_view> args) {
  return Error::OfKind(kind, FillErrorTemplate(text, args));
}

}  // namespace zelk::core
