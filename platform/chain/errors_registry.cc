/*
 * Registers numbered errors and finds them again, either by codespace and code or by walking a
 * core::Error's cause chain. Register goes through RegisterWithGrpcCode, which refuses a taken
 * pair before it stores anything. The errors handed out are small handles that point into the
 * registry's own storage.
 */
#include "platform/chain/errors_registry.h"

#include "platform/core/strconv.h"

namespace zelk::chain {

core::Error RegisteredError::Err() const { return core::Error::OfKind(Kind(), data_->description); }

core::Error RegisteredError::Wrap(std::string_view detail) const {
  return core::Error::Wrap(detail, Err());
}

core::Error RegisteredError::WithDetail(std::string_view detail) const {
  // Builds a fresh error of this kind with the joined text, where Wrap puts the detail around
  // Err() instead.
  return core::Error::OfKind(Kind(), data_->description + ": " + std::string(detail));
}

core::Result<RegisteredError> ErrorRegistry::Register(std::string_view codespace, uint32_t code,
                                                      std::string_view description) {
  return RegisterWithGrpcCode(codespace, code, kGrpcUnknown, description);
}

core::Result<RegisteredError> ErrorRegistry::RegisterWithGrpcCode(std::string_view codespace,
                                                                  uint32_t code, uint32_t grpc_code,
                                                                  std::string_view description) {
  if (const RegisteredError* taken = Find(codespace, code)) {
    return core::Fail("error with code " + std::to_string(code) +
                      " is already registered in codespace " + core::Quote(codespace) + ": " +
                      core::Quote(taken->Description()));
  }
  // The data goes in first because the handle stores its address; data_ must stay a container that
  // never moves its elements.
  data_.push_back(
      RegisteredError::Data{std::string(codespace), code, std::string(description), grpc_code});
  errors_.push_back(RegisteredError(&data_.back()));
  return errors_.back();
}

const RegisteredError* ErrorRegistry::Find(std::string_view codespace, uint32_t code) const {
  for (const RegisteredError& e : errors_) {
    if (e.Code() == code && e.Codespace() == codespace) return &e;
  }
  return nullptr;
}

const RegisteredError* ErrorRegistry::Find(const core::Error& err) const {
  // Unregistered kinds are passed over, so a registered cause is still found beneath them; the
  // outermost registered one wins.
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const core::ErrorKind* kind = e->Kind()) {
      if (const RegisteredError* found = Find(kind->codespace, kind->code)) return found;
    }
  }
  return nullptr;
}

ErrorRegistry& GlobalErrorRegistry() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static ErrorRegistry* registry = new ErrorRegistry();
  return *registry;
}

}  // namespace zelk::chain
