// The chain framework's registry of numbered errors. A registered error has a codespace, a
// code, a description and a gRPC status code; a transaction that fails with it reports its
// codespace and code. Callers compare by (codespace, code), never by text or code alone.
//
// A registry is filled once at program start, before other tasks run, and only read
// afterwards; it takes no lock. Registered errors (and the ErrorKind views they give) stay
// valid as long as their registry; the core::Error values made from them own their identity
// and may outlive it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::chain {

// gRPC status codes that registered errors carry.
inline constexpr uint32_t kGrpcOk = 0;
inline constexpr uint32_t kGrpcUnknown = 2;
inline constexpr uint32_t kGrpcInvalidArgument = 3;
inline constexpr uint32_t kGrpcNotFound = 5;
inline constexpr uint32_t kGrpcUnimplemented = 12;
inline constexpr uint32_t kGrpcInternal = 13;

// A registered error. A value type over data owned by its registry.
class RegisteredError {
 public:
  std::string_view Codespace() const { return data_->codespace; }
  uint32_t Code() const { return data_->code; }
  const std::string& Description() const { return data_->description; }
  uint32_t GrpcCode() const { return data_->grpc_code; }
  core::ErrorKind Kind() const { return {data_->codespace, data_->code}; }

  // The bare error: its text is the description.
  core::Error Err() const;
  // "detail: description"; the result still reports this error's identity through Is().
  core::Error Wrap(std::string_view detail) const;
  // "description: detail", the other wrapping style (sentinel first); also this error's
  // identity.
  core::Error WithDetail(std::string_view detail) const;
  // True when `err` is this error or wraps it.
  bool Is(const core::Error& err) const { return err.Is(Kind()); }

  bool operator==(const RegisteredError& other) const { return data_ == other.data_; }

 private:
  friend class ErrorRegistry;
  struct Data {
    std::string codespace;
    uint32_t code;
    std::string description;
    uint32_t grpc_code;
  };
  explicit RegisteredError(const Data* data) : data_(data) {}
  const Data* data_;
};

class ErrorRegistry {
 public:
  ErrorRegistry() = default;
  ErrorRegistry(const ErrorRegistry&) = delete;
  ErrorRegistry& operator=(const ErrorRegistry&) = delete;

  // Registers an error with the gRPC code Unknown (2).
  core::Result<RegisteredError> Register(std::string_view codespace, uint32_t code,
                                         std::string_view description);
  // Registers an error with its own gRPC code. A codespace and code already taken is refused
  // with "error with code %d is already registered in codespace %q: %q" (the code, the
  // codespace and the description registered first); the registry is then unchanged.
  core::Result<RegisteredError> RegisterWithGrpcCode(std::string_view codespace, uint32_t code,
                                                     uint32_t grpc_code,
                                                     std::string_view description);

  // The error registered under a codespace and code.
  const RegisteredError* Find(std::string_view codespace, uint32_t code) const;
  // The first registered identity met along the error's chain (the error itself first).
  const RegisteredError* Find(const core::Error& err) const;

  // Registered errors in the order of registration.
  const std::deque<RegisteredError>& All() const { return errors_; }

 private:
  // A deque keeps addresses stable as it grows.
  std::deque<RegisteredError::Data> data_;
  std::deque<RegisteredError> errors_;
};

// The process-wide registry that modules register into at start-up.
ErrorRegistry& GlobalErrorRegistry();

}  // namespace zelk::chain
