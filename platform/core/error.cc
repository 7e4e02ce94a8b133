/*
 * Builds errors as shared nodes: the factories fill a fresh Node and then hand it over as const,
 * so copies of an Error share one node. The Is() overloads walk from an error through its causes.
 */
#include "platform/core/error.h"

namespace zelk::core {

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::OfKind(ErrorKind kind, std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->codespace = std::string(kind.codespace);
  // The kind has to view the node's own string, filled just before; viewing the argument's
  // codespace would dangle once the caller's text is gone.
  n->kind = ErrorKind{n->codespace, kind.code};
  n->has_kind = true;
  return Error(std::move(n));
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->text.reserve(context.size() + 2 + cause.Text().size());
  n->text.append(context).append(": ").append(cause.Text());
  n->cause = std::make_shared<const Error>(cause);
  return Error(std::move(n));
}

Error Error::WrapText(std::string text, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->cause = std::make_shared<const Error>(cause);
  return Error(std::move(n));
}

Error Error::WrapTextOfKind(ErrorKind kind, std::string text, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->codespace = std::string(kind.codespace);
  n->kind = ErrorKind{n->codespace, kind.code};
  n->has_kind = true;
  n->cause = std::make_shared<const Error>(cause);
  return Error(std::move(n));
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->has_kind && e->node_->kind == kind) return true;
  }
  return false;
}

bool Error::Is(const Error& target) const {
  // A target with an identity matches by codespace and number; one without matches by node alone,
  // so two New() errors of equal text are different.
  if (const ErrorKind* k = target.Kind()) return Is(*k);
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace zelk::core
