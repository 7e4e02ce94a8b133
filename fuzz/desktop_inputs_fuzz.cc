// What the desktop client reads from its page and its files: the command channel's call
// messages with every argument reader over their arguments, the body route's requests (the
// input's first line as the command's name, the rest as the query), the backdrop colour,
// external links and the saved window state. Each must end in a value or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "clients/desktop/src/command/args.h"
#include "clients/desktop/src/command/call_message.h"
#include "clients/desktop/src/config/window_state.h"
#include "clients/desktop/src/native/backdrop_color.h"
#include "clients/desktop/src/native/external_url.h"
#include "clients/desktop/src/shell/body_route_call.h"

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
  for (const char* method : {"POST", "GET"}) {
    BodyRequest request;
    request.method = method;
    const size_t line = text.find('\n');
    request.path = std::string(kBodyRoutePrefix) + text.substr(0, line);
    request.query = line == std::string::npos ? "" : text.substr(line + 1);
    request.referer = "zelk-app://localhost/index.html";
    request.page_uri = request.referer;
    if (request.method == "POST") request.content_type = "application/octet-stream";
    if (auto call = ReadBodyCall(request)) {
      if (call->length > kMaxBodyBytes || !call->args.is_object()) __builtin_trap();
      if (call->answers_bytes != (request.method == "GET")) __builtin_trap();
      if (call->answers_bytes && call->args.value("length", uint64_t{0}) != call->length) {
        __builtin_trap();
      }
      call->args["data"] = nlohmann::json::binary({1, 2});
      (void)ArgOptionalBytes(call->args, call->cmd, "data");
      (void)ArgOptionalBytes(call->args, call->cmd, "intent_id");
      (void)ArgOptionalU64(call->args, call->cmd, "segment_index");
      (void)OkAnswer(call->args);
    } else if (call.error().status < 400 || call.error().text.empty()) {
      __builtin_trap();
    }
  }
  (void)ParseBackdropColor(text);
  if (auto url = NormaliseExternalUrl(text)) {
    if (!url->empty() && (*url)[0] == '-') __builtin_trap();
  }
  (void)ParseWindowState(text);
  return 0;
}
