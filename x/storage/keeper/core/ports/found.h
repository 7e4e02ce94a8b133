// A stored record as the keeper's readers give it: the record and whether it was there. An
// absent key gives found false with a zero record; callers test the error before the flag.
#pragma once

namespace zelk::storage::keeper {

template <typename T>
struct Found {
  T value{};
  bool found = false;
};

}  // namespace zelk::storage::keeper
