/*
 * Answers the webview's requests on the custom scheme from embedded GLib resources or from a
 * folder on disk. Register hands `this` to WebKit as callback data, and OnRequest then sorts each
 * request: a path under the body route's prefix goes to that route, the rest through Lookup.
 * Lookup checks the text of the path first and, when a folder is set, the resolved file as well.
 * EntryPage uses the same lookup but puts the policy into the document instead of a response
 * header.
 */
#include "clients/desktop/src/shell/asset_server.h"

#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>

#include "clients/desktop/src/config/app_identity.h"
#include "clients/desktop/src/config/content_policy.h"
#include "clients/desktop/src/shell/body_route.h"
#include "clients/desktop/src/shell/body_route_call.h"
#include "clients/desktop/src/shell/entry_document.h"
#include "clients/desktop/src/shell/scheme_response.h"

namespace zelk::desktop {
namespace {

// An inclusive limit of 67,108,864 bytes: Lookup refuses a file only above it. Embedded resources
// are not measured against it.
constexpr uintmax_t kMaxFolderFile = 64u << 20;

// The lookup hands back a reference, so the bytes are copied out before it is dropped. An unknown
// name gives nothing, which callers can tell from an empty resource.
std::optional<std::string> Resource(const std::string& name) {
  GBytes* bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data, size);
  g_bytes_unref(bytes);
  return out;
}

// The match is on the end of the path and is case-sensitive: "/a.mjs" is "text/javascript", while
// "/A.PNG" falls through to the octet-stream default.
const char* ContentType(const std::string& path) {
  struct Entry {
    const char* ext;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},     {".json", "application/json"},
      {".wasm", "application/wasm"}, {".ico", "image/x-icon"},   {".txt", "text/plain"},
      {".webp", "image/webp"},       {".jpg", "image/jpeg"},
  };
  for (const Entry& e : kTypes) {
    if (path.ends_with(e.ext)) return e.type;
  }
  return "application/octet-stream";
}

std::string FreshNonce() {
  unsigned char raw[16] = {};
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // A nonce only needs to be unguessable by the page; fall back to GLib's generator.
    for (auto& b : raw) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  // Sixteen bytes encode to 24 characters, the last two being "==". GLib allocates the text, hence
  // the copy and the g_free.
  gchar* text = g_base64_encode(raw, sizeof raw);
  std::string out(text);
  g_free(text);
  return out;
}

// Walks the path one segment at a time and refuses "." and ".." as well as an empty segment before
// the last: "/a//b" fails, "/a/" passes. Only whole segments count, so "/a..b" passes too.
bool SafePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t i = 0; i < path.size();) {
    size_t next = path.find('/', i + 1);
    std::string_view seg = std::string_view(path).substr(
        i + 1, next == std::string::npos ? std::string::npos : next - i - 1);
    if (seg == ".." || seg == "." || (seg.empty() && next != std::string::npos)) return false;
    if (next == std::string::npos) break;
    i = next;
  }
  return path.find('\0') == std::string::npos && path.find('\\') == std::string::npos;
}

void OnRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* server = static_cast<AssetServer*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr && *raw_path != '\0' ? raw_path : "/";
  // Tested before any lookup, so a file whose path starts with the prefix is unreachable while a
  // route is set. The route answers the request itself, hence the return.
  if (server->Route() != nullptr && path.starts_with(kBodyRoutePrefix)) {
    server->Route()->Serve(request);
    return;
  }
  if (path == "/") path = "/index.html";
  std::optional<std::string> body = server->Lookup(path);
  int status = 200;
  const char* type = ContentType(path);
  if (!body) {
    status = 404;
    body = "not found";
    type = "text/plain";
  }
  const std::string policy = ResponseContentPolicy(server->ScriptHashes(), FreshNonce());
  FinishSchemeRequest(request, static_cast<unsigned>(status), *body, type,
                      {{"Content-Security-Policy", policy.c_str()}});
}

}  // namespace

AssetServer::AssetServer(std::optional<std::filesystem::path> folder,
                         std::vector<std::string> script_hashes)
    : script_hashes_(std::move(script_hashes)) {
  if (folder) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*folder, ec);
    if (!ec) folder_ = canonical;
  }
}

void AssetServer::Register(WebKitWebContext* context) {
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), OnRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::optional<std::string> AssetServer::Lookup(const std::string& path) const {
  if (!SafePath(path)) return std::nullopt;
  if (!folder_) return Resource("/network/zelk/desktop/ui" + path);
  std::error_code ec;
  // The leading slash is dropped because joining an absolute path would replace the folder
  // altogether.
  auto file = std::filesystem::canonical(*folder_ / path.substr(1), ec);
  if (ec) return std::nullopt;
  // Compares whole path components, after links are resolved: with the folder "/srv/ui",
  // "/srv/ui2/x" differs at the second name and is refused, which a plain string prefix test would
  // let through.
  auto [end, _] = std::mismatch(folder_->begin(), folder_->end(), file.begin(), file.end());
  if (end != folder_->end() || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  if (std::filesystem::file_size(file, ec) > kMaxFolderFile || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> AssetServer::EntryPage() const {
  std::optional<std::string> html = Lookup("/index.html");
  if (!html) return std::nullopt;
  // This nonce is its own, unrelated to the one OnRequest would put in a header for the same page.
  return EntryDocument(*html, ResponseContentPolicy(script_hashes_, FreshNonce()));
}

// Reads the embedded resources directly, whatever folder is set; a missing name gives an empty
// string.
std::string ShellResource(const char* name) {
  return Resource(std::string("/network/zelk/desktop/shell/") + name).value_or("");
}

}  // namespace zelk::desktop
