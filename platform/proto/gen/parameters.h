// The plugin's parameters (protoc's --zelk_opt=...). It takes none: every parameter given is
// refused by name, so that a misspelt or unsupported option does not pass unnoticed.
#pragma once

#include <string>

namespace zelk::protogen {

// `parameter` is protoc's comma-separated list ("a=1,b"). Gives false with
// `unknown parameter "a"` for the first one.
bool CheckParameters(const std::string& parameter, std::string* error);

}  // namespace zelk::protogen
