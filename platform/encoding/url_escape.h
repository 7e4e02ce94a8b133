// Percent-escaping of one URL path segment and of one query component, by Go's rules
// (url.PathEscape and url.QueryEscape): letters, digits and "-_.~" stay; a segment also keeps
// "$&+:=@"; every other byte becomes "%" and two upper-case hexadecimal digits, except that a
// query component writes a blank as "+".
#pragma once

#include <string>
#include <string_view>

namespace zelk::encoding {

std::string PathEscape(std::string_view segment);
std::string QueryEscape(std::string_view component);

}  // namespace zelk::encoding
