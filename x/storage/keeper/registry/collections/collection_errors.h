// The plain errors of collections and records. A detailed error made with Wrapf(base, "...")
// reads "base text: detail" and still matches its base through Error::Is. The two "immutable
// field" errors also stand for broken stored state: malformed index keys and index entries
// that point at the wrong record.
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "collection not found"
const core::Error& ErrCollectionNotFound();
// "collection limit exceeded"
const core::Error& ErrCollectionLimitExceeded();
// "collection immutable field cannot change"
const core::Error& ErrCollectionImmutable();
// "record not found"
const core::Error& ErrRecordNotFound();
// "record immutable field cannot change"
const core::Error& ErrRecordImmutable();
// "record has child records"
const core::Error& ErrRecordHasChildren();

}  // namespace zelk::storage::keeper
