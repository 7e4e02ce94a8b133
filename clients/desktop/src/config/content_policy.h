// The content security policy under which the webview runs the embedded interface.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelk::desktop {

// The window's policy as configured (285 characters). Its script sources allow
// compiling WebAssembly (the shard hashes' SHA-256), never evaluating script text.
std::string_view BaseContentPolicy();

// The policy sent with each page response: the base policy with `script_hashes` (each in
// source form, "'sha256-<base64>'") and "'nonce-<nonce>'" appended to script-src.
std::string ResponseContentPolicy(std::span<const std::string> script_hashes,
                                  std::string_view nonce);

// "'sha256-<base64 of SHA-256(script)>'".
std::string ScriptHashSource(std::string_view script);

}  // namespace zelk::desktop
