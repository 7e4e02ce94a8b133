// Error values. An Error carries its text, an optional cause (the wrapped error of a
// "context: cause" chain) and an optional identity, which callers compare instead of texts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::core {

// The identity of an error kind: a codespace and a number. Sentinel errors of a package use
// their own codespace; registered module errors use the module's codespace and code.
// A view: its codespace text must outlive the value (a literal for package constants). An Error
// made of a kind keeps its own copy of the codespace, so it may outlive where the kind came
// from (a registry, say).
struct ErrorKind {
  std::string_view codespace;
  uint32_t code = 0;
  bool operator==(const ErrorKind&) const = default;
};

class Error {
 public:
  // A plain error with this text and no identity.
  static Error New(std::string text);
  // An error of a known kind with its text.
  static Error OfKind(ErrorKind kind, std::string text);
  // "context: cause"; the cause stays recognisable through Is().
  static Error Wrap(std::string_view context, const Error& cause);
  // An error of any text that wraps `cause` (Go's %w anywhere in a format, not only at the
  // end): the text is the caller's whole text; the cause stays recognisable through Is().
  static Error WrapText(std::string text, const Error& cause);
  // WrapText for an error that has an identity of its own as well: recognised as `kind` and,
  // through its cause, as `cause` (Go's fmt.Errorf with two %w verbs, where one names a base
  // error of a known kind).
  static Error WrapTextOfKind(ErrorKind kind, std::string text, const Error& cause);

  const std::string& Text() const { return node_->text; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return node_->cause ? &*node_->cause : nullptr; }
  // The identity of this error itself (not of its causes), when it has one.
  const ErrorKind* Kind() const { return node_->has_kind ? &node_->kind : nullptr; }

  // True when this error or any error it wraps has the given identity.
  bool Is(ErrorKind kind) const;
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string text;
    // The codespace that `kind` views. A node is never moved once made.
    std::string codespace;
    ErrorKind kind;
    bool has_kind = false;
    std::shared_ptr<const Error> cause_holder;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or an error; Status is the same without a value. Both are [[nodiscard]] types, so a
// call whose result is dropped does not compile: handle it, or discard it with a comment
// saying why.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error::New(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace zelk::core
