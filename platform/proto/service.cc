/*
 * Builds and searches the linked chain behind a call context, and words the errors for calls that
 * cannot reach their server.
 */
#include "platform/proto/service.h"

#include <utility>

namespace zelk::proto {

CallContext CallContext::With(std::string key, std::any value) const {
  CallContext out;
  // The new node points at the old chain instead of copying it.
  out.head_ = std::make_shared<const Node>(Node{std::move(key), std::move(value), head_});
  return out;
}

const std::any* CallContext::Value(std::string_view key) const {
  for (const Node* n = head_.get(); n != nullptr; n = n->next.get()) {
    // The search starts at the newest node, so a later value hides an earlier one under the same
    // key. The pointer is valid only while some context still holds that node.
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

core::Error NoServerError(std::string_view full_method) {
  return core::Error::New(std::string(full_method) + ": no server");
}

core::Error WrongServerError(std::string_view full_method, std::string_view handler_type) {
  return core::Error::New(std::string(full_method) + ": server does not implement " +
                          std::string(handler_type));
}

core::Error WrongRequestError(std::string_view full_method, std::string_view got,
                              std::string_view want) {
  return core::Error::New(std::string(full_method) + ": request is " + std::string(got) +
                          ", want " + std::string(want));
}

}  // namespace zelk::proto
