// The base errors of upload sessions besides "upload session record is invalid"
// (keeper_errors.h), which every detailed failure of the session layer wraps. A detailed
// failure is "<base>: <detail>" and still matches its base through core::Error::Is.
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "upload session not found"
const core::Error& ErrUploadSessionNotFound();
// "upload session immutable field cannot change"
const core::Error& ErrUploadSessionImmutable();
// "upload session client_ref already belongs to another session"
const core::Error& ErrUploadSessionClientRefTaken();
// "upload session still has open intents"
const core::Error& ErrUploadSessionOpenIntents();

}  // namespace zelk::storage::keeper
