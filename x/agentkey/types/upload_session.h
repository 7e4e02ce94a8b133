// The upload-session binding of a message and the process-wide slot through which the storage
// module answers questions about upload sessions.
//
// Session reference: for MsgCreateIntent and MsgCloseUploadSession, "session:" followed by
// their session_id in lower-case hex (none when the id is empty); no other message has one.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::chain {
class Context;
}  // namespace zelk::chain

namespace zelk::agentkey {

// What the storage module's keeper offers. Implementations must be safe to call from many
// threads at once.
class UploadSessionAuthorizer {
 public:
  virtual ~UploadSessionAuthorizer() = default;
  virtual core::Result<std::string> ResolveUploadSession(const chain::Context& ctx,
                                                         const proto::Message& msg) = 0;
  virtual core::Status AuthorizeUploadSession(const chain::Context& ctx,
                                              std::string_view session_ref, std::string_view master,
                                              std::string_view agent_address) = 0;
  virtual core::Result<bool> UploadSessionChargesAllowance(const chain::Context& ctx,
                                                           std::string_view session_ref) = 0;
};

// Fills the slot (nullptr empties it). Call once while the application is wired, before any
// message is checked; the slot is read without a lock. The authorizer must outlive its use.
void SetUploadSessionAuthorizer(UploadSessionAuthorizer* authorizer);
UploadSessionAuthorizer* GetUploadSessionAuthorizer();

// The message's session reference, empty when none.
std::string UploadSessionIDOf(const proto::Message& msg);

// Slot filled: its answer. Slot empty: an empty reference for a message without one, else
// 1205 behind "upload session authorizer is not wired".
core::Result<std::string> ResolveUploadSessionForMessage(const chain::Context& ctx,
                                                         const proto::Message& msg);
// Slot filled: its answer. Slot empty: 1205 behind "upload session authorizer is not wired".
core::Status AuthorizeUploadSession(const chain::Context& ctx, std::string_view session_ref,
                                    std::string_view master, std::string_view agent_address);
core::Result<bool> UploadSessionChargesAllowance(const chain::Context& ctx,
                                                 std::string_view session_ref);

}  // namespace zelk::agentkey
