// Numbers written the way a JavaScript engine writes them (Number.prototype.toString, which
// JSON.stringify uses): the shortest digits that read back as the same double, in plain form
// for exponents from -7 to 20 and as "d.ddde+N" / "de-N" outside it; -0 is "0".
#pragma once

#include <string>

namespace zelk::desktop::update {

// `value` must be finite (JSON holds no NaN or infinity).
std::string JsNumberText(double value);

}  // namespace zelk::desktop::update
