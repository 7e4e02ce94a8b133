/*
 * Builds each base error of upload sessions in a function-local static on first use, so callers in
 * other files do not depend on static initialisation order. Returning by reference hands out that
 * same object for wrapping and matching.
 */
#include "x/storage/keeper/upload/sessions/session_errors.h"

namespace zelk::storage::keeper {

// Each base error is made once: callers compare by identity.

const core::Error& ErrUploadSessionNotFound() {
  static const core::Error e = core::Error::New("upload session not found");
  return e;
}

const core::Error& ErrUploadSessionImmutable() {
  static const core::Error e = core::Error::New("upload session immutable field cannot change");
  return e;
}

const core::Error& ErrUploadSessionClientRefTaken() {
  static const core::Error e =
      core::Error::New("upload session client_ref already belongs to another session");
  return e;
}

const core::Error& ErrUploadSessionOpenIntents() {
  static const core::Error e = core::Error::New("upload session still has open intents");
  return e;
}

}  // namespace zelk::storage::keeper
