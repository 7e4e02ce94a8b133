// A walk over the rows of a store in key order (ascending or descending), limited to a range.
//
//   for (; it->Valid(); it->Next()) { ... it->Key() ... it->Value() ... }
//   RETURN_IF_ERROR(it->Close());
//
// A walk that cannot go on (a metered walk out of gas) turns invalid and keeps its error;
// Close() reports it, so a walk that stopped early is never mistaken for a complete one.
#pragma once

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::chain {

enum class Direction { kAscending, kDescending };

class Iterator {
 public:
  Iterator() = default;
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;
  virtual ~Iterator() = default;

  // True while the walk stands on a row.
  virtual bool Valid() const = 0;
  // Moves to the next row in the walk's direction. Precondition: Valid().
  virtual void Next() = 0;
  // The current row. Precondition: Valid(). The views stay valid until the next Next() or
  // Close(), or the next write to the walked store, whichever comes first.
  virtual core::ByteView Key() const = 0;
  virtual core::ByteView Value() const = 0;
  // Ends the walk and gives the error that stopped it, if any. After Close() the walk is
  // invalid; closing again gives the same answer. Destroying an open walk closes it.
  virtual core::Status Close() = 0;
};

}  // namespace zelk::chain
