/*
 * Looks a status code's phrase up in Beast's table and turns Beast's placeholder for an unknown
 * code into an empty view.
 */
#include "platform/http/status_text.h"

#include <ostream>

#include <boost/beast/http/status.hpp>

namespace zelk::http {

std::string_view StatusText(int status) {
  namespace bhttp = boost::beast::http;
  if (status < 100 || status > 999) return {};
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  if (reason == "<unknown-status>") return {};
  return std::string_view(reason.data(), reason.size());
}

}  // namespace zelk::http
