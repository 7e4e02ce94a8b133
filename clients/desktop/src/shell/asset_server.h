// The custom URI scheme from which the webview loads the embedded interface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zelk::desktop {

class BodyRoute;

// Serves "zelk-app://localhost/<path>" from the program's embedded interface ("/" is
// "/index.html"), each response with the content security policy (the configured policy
// with `script_hashes` and a fresh nonce added to its script sources). The scheme is
// registered as secure and local, so the page is a secure context and no remote page can load
// it. A path that is not embedded answers 404.
//
// `folder`, when given, is served instead of the embedded files (tests use it for a page of
// their own): only regular files inside it, after resolving links, and at most 64 MiB each.
//
// Requests under kBodyRoutePrefix (body_route_call.h) go to the body route when one is set,
// whatever their method; without one they are not embedded files and answer 404.
class AssetServer {
 public:
  AssetServer(std::optional<std::filesystem::path> folder, std::vector<std::string> script_hashes);
  // Registers the scheme on `context`; this object must outlive the context.
  void Register(WebKitWebContext* context);
  // Before Register; `route` must outlive the context.
  void SetBodyRoute(BodyRoute* route) { body_route_ = route; }
  BodyRoute* Route() const { return body_route_; }

  // The embedded or folder file for a request path, or nothing.
  std::optional<std::string> Lookup(const std::string& path) const;
  // The start page's document as the window loads it with its load (entry_document.h): the
  // file "/" names, with the policy its response would carry inside; nothing when there is none.
  std::optional<std::string> EntryPage() const;
  const std::vector<std::string>& ScriptHashes() const { return script_hashes_; }

 private:
  std::optional<std::filesystem::path> folder_;
  std::vector<std::string> script_hashes_;
  BodyRoute* body_route_ = nullptr;
};

// The bytes of an embedded shell resource ("bridge.js", "tray-icon.png").
std::string ShellResource(const char* name);

}  // namespace zelk::desktop
