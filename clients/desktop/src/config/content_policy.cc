/*
 * Keeps the base policy as one literal and derives a response's policy from it by text insertion:
 * the hashes from ScriptHashSource and the nonce go straight after the fixed script sources, so
 * the other directives pass through unchanged.
 */
#include "clients/desktop/src/config/content_policy.h"

#include "platform/core/base64.h"
#include "platform/core/sha256.h"

namespace zelk::desktop {
namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' ipc: http://ipc.localhost http://localhost:* "
    "http://127.0.0.1:* ws://localhost:* ws://127.0.0.1:* https: http:; object-src 'none'; "
    "base-uri 'none'";
// Must stay a verbatim piece of kPolicy, since ResponseContentPolicy finds its insertion point by
// it: a failed find would wrap the offset round to 35 and put the sources mid-text without an
// error.
constexpr std::string_view kScriptSrc = "script-src 'self' 'wasm-unsafe-eval'";

}  // namespace

std::string_view BaseContentPolicy() { return kPolicy; }

std::string ResponseContentPolicy(std::span<const std::string> script_hashes,
                                  std::string_view nonce) {
  std::string extra;
  for (const std::string& h : script_hashes) extra.append(" ").append(h);
  extra.append(" 'nonce-").append(nonce).append("'");
  std::string policy(kPolicy);
  policy.insert(policy.find(kScriptSrc) + kScriptSrc.size(), extra);
  return policy;
}

std::string ScriptHashSource(std::string_view script) {
  auto digest = core::Sha256(core::AsBytes(script));
  return "'sha256-" + core::Base64Encode(digest) + "'";
}

}  // namespace zelk::desktop
