/*
 * Ties messages to upload sessions and forwards session questions to an authorizer held in one
 * process-wide atomic pointer. Each forwarding function loads the pointer once and uses that copy,
 * so its null check and its call see the same authorizer. With no authorizer set they fail with
 * permission denied, except when a message has no session to resolve.
 */
#include "x/agentkey/types/upload_session.h"

#include <atomic>

#include "platform/core/hex.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/message_fields.h"

namespace zelk::agentkey {
namespace {

std::atomic<UploadSessionAuthorizer*> g_authorizer{nullptr};

constexpr std::string_view kNotWired = "upload session authorizer is not wired";

core::Error NotWired() { return WrapAgentKeyError(kErrPermissionDenied, kNotWired); }

}  // namespace

// Release here pairs with acquire in the getter: a thread that sees the pointer also sees the
// authorizer as it was when stored.
void SetUploadSessionAuthorizer(UploadSessionAuthorizer* authorizer) {
  g_authorizer.store(authorizer, std::memory_order_release);
}

UploadSessionAuthorizer* GetUploadSessionAuthorizer() {
  return g_authorizer.load(std::memory_order_acquire);
}

std::string UploadSessionIDOf(const proto::Message& msg) {
  std::string type_url = TypeUrlOf(msg);
  if (type_url != "/zelk.storage.MsgCreateIntent" &&
      type_url != "/zelk.storage.MsgCloseUploadSession") {
    return {};
  }
  // Bytes 0x0a 0xff give "session:0aff".
  core::ByteView id = BytesField(msg, "session_id");
  if (id.empty()) return {};
  return "session:" + core::HexEncode(id);
}

core::Result<std::string> ResolveUploadSessionForMessage(const chain::Context& ctx,
                                                         const proto::Message& msg) {
  if (UploadSessionAuthorizer* a = GetUploadSessionAuthorizer()) {
    return a->ResolveUploadSession(ctx, msg);
  }
  // Messages without a session keep working while nothing is wired; only those that name one are
  // refused.
  if (UploadSessionIDOf(msg).empty()) return std::string();
  return std::unexpected(NotWired());
}

core::Status AuthorizeUploadSession(const chain::Context& ctx, std::string_view session_ref,
                                    std::string_view master, std::string_view agent_address) {
  if (UploadSessionAuthorizer* a = GetUploadSessionAuthorizer()) {
    return a->AuthorizeUploadSession(ctx, session_ref, master, agent_address);
  }
  return std::unexpected(NotWired());
}

core::Result<bool> UploadSessionChargesAllowance(const chain::Context& ctx,
                                                 std::string_view session_ref) {
  if (UploadSessionAuthorizer* a = GetUploadSessionAuthorizer()) {
    return a->UploadSessionChargesAllowance(ctx, session_ref);
  }
  return std::unexpected(NotWired());
}

}  // namespace zelk::agentkey
