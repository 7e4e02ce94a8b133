// What the desktop client reads from its page and its files: the command channel's call
// messages with every argument reader over their arguments, the backdrop colour, external
// links and the saved window state. Each must end in a value or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/command/call_message.h"
#include "clients/desktop/src/config/window_state.h"
#include "clients/desktop/src/native/backdrop_color.h"
#include "clients/desktop/src/native/external_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk::desktop;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto call = ParseCallMessage(text)) {
    for (const char* key : {"text", "ttl_ms", "payload", "file_paths", "input", "default_path"}) {
      (void)ArgText(call->args, call->cmd, key);
      (void)ArgOptionalText(call->args, call->cmd, key);
      (void)ArgU64(call->args, call->cmd, key);
      (void)ArgOptionalU64(call->args, call->cmd, key);
      (void)ArgTextList(call->args, call->cmd, key);
      (void)ArgJson(call->args, call->cmd, key);
      (void)ArgObject(call->args, call->cmd, key);
    }
    (void)OkAnswer(call->args);
    (void)ErrorAnswer(call->cmd);
  }
  (void)ParseBackdropColor(text);
  if (auto url = NormaliseExternalUrl(text)) {
    if (!url->empty() && (*url)[0] == '-') __builtin_trap();
  }
  (void)ParseWindowState(text);
  return 0;
}
