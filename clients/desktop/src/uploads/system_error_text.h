// The reason text of an errno as the C++ library gives it ("No such file or directory"), for the
// upload commands' error texts.
#pragma once

#include <string>
#include <system_error>

namespace zelk::desktop::uploads {

inline std::string SystemErrorText(int err) {
  return std::error_code(err, std::system_category()).message();
}

}  // namespace zelk::desktop::uploads
