/*
 * Builds a query path by appending the method name, unchecked, to the service prefix.
 */
#include "x/storage/types/query/query_paths.h"

namespace zelk::storage {

std::string QueryPath(std::string_view method) {
  std::string path(kQueryServicePrefix);
  path.append(method);
  return path;
}

}  // namespace zelk::storage
