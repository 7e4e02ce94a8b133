/*
 * Builds the route refusal, which callers recognise by kind, not text.
 */
#include "uploadclient/errors.h"

#include <string>

namespace zelk::uploadclient {

core::Error ErrNoP2PRoute() {
  return core::Error::OfKind(kNoP2PRoute, std::string(kNoP2PRouteText));
}

}  // namespace zelk::uploadclient
