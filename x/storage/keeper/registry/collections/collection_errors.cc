#include "x/storage/keeper/registry/collections/collection_errors.h"

namespace zelk::storage::keeper {

// Each base is one value made at its first use, so that Error::Is recognises every error that
// wraps it.

const core::Error& ErrCollectionNotFound() {
  static const core::Error kErr = core::Error::New("collection not found");
  return kErr;
}

const core::Error& ErrCollectionLimitExceeded() {
  static const core::Error kErr = core::Error::New("collection limit exceeded");
  return kErr;
}

const core::Error& ErrCollectionImmutable() {
  static const core::Error kErr = core::Error::New("collection immutable field cannot change");
  return kErr;
}

const core::Error& ErrRecordNotFound() {
  static const core::Error kErr = core::Error::New("record not found");
  return kErr;
}

const core::Error& ErrRecordImmutable() {
  static const core::Error kErr = core::Error::New("record immutable field cannot change");
  return kErr;
}

const core::Error& ErrRecordHasChildren() {
  static const core::Error kErr = core::Error::New("record has child records");
  return kErr;
}

}  // namespace zelk::storage::keeper
