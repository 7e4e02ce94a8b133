// The page's body route: a command whose bulk is bytes sent or answered as the bytes themselves,
// beside the command channel, where the same bytes would travel as base64 text inside a JSON
// message and be copied and converted four times on the way.
//
//   request := "POST" kAssetOrigin kBodyRoutePrefix <command> "?" <query>   (a command that
//              headers: "Content-Type: application/octet-stream";           takes bytes)
//              body:    exactly `length` bytes
//            | "GET" kAssetOrigin kBodyRoutePrefix <command> "?" <query>    (a command that
//                                                                            answers bytes)
//              headers, both: "Referer" on the embedded origin; "Origin", when sent, the
//              embedded origin itself
//   query   := <pair> ("&" <pair>)*      at most kMaxBodyQuery characters
//   pair    := <key> "=" <value>         each key once; a value may hold %XX escapes
//   answer  := POST: the command channel's answer ({"ok": ...} | {"error": ...}) as JSON, with
//              status 200 when the command answered, 4xx/503 with an "error" when the route
//              refused;
//              GET: the bytes, "Content-Type: application/octet-stream", status 200; the
//              command's error, or the route's refusal, as for a POST
//
// Only the commands of kBodyCommands are served; each names its method and its query keys, every
// value an id (printable ASCII), a path (UTF-8 text without control characters) or an unsigned
// decimal integer, and `length` is always required: the body's byte count for a POST, the most
// bytes answered for a GET (also the command's own `length` argument), at most kMaxBodyBytes
// either way:
//   downloads_shard_write  POST  intent_id (id), segment_index, piece_offset (integers)
//   uploads_direct_piece   POST  request_id (id), piece_offset (integer)
//   uploads_read_range     GET   file_path (path), offset (integer)
// A POST's command gets its query arguments and the body as the bytes argument "data"
// (ArgOptionalBytes), which no JSON text can carry, so the channel can never hand one in; a
// GET's command gets its arguments marked for a bytes answer (MarkBytesAnswer, args.h), which
// the channel can never ask for either.
//
// This file reads the request's parts as WebKit gives them (body_route.h does the reading from
// WebKit and the answering); it never touches the body.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop {

inline constexpr std::string_view kBodyRoutePrefix = "/native/";
// A piece of a segment is at most a few MiB; a larger body is refused before it is read, and a
// larger answer before anything is read for it.
inline constexpr size_t kMaxBodyBytes = size_t{8} << 20;
// Room for a file's whole path, every byte of it escaped.
inline constexpr size_t kMaxBodyQuery = 16384;

// What the route needs of a request, as WebKit gives it.
struct BodyRequest {
  std::string method;
  std::string path;   // the URI's path: kBodyRoutePrefix and the command's name
  std::string query;  // after "?", without it (and without any fragment)
  std::optional<std::string> origin;
  std::optional<std::string> referer;
  std::optional<std::string> content_type;
  // The address of the page in the view that made the request; nothing when it has none.
  std::optional<std::string> page_uri;
};

struct BodyCall {
  std::string cmd;
  // An object of the query's arguments: without `length` for a POST, with it for a GET.
  nlohmann::json args;
  size_t length = 0;
  // A GET: the command answers bytes, and the request has no body.
  bool answers_bytes = false;
};

struct BodyRefusal {
  unsigned status = 400;
  std::string text;
};

// The call the request makes, or why the route refuses it: the requester first (403 for
// anything but the embedded page, with the channel's own refusal text), then the command (404),
// the method the command is served by (405), a POST's body type (415), the query (414 when too
// long, 400) and the length (411 when missing, 413 when over kMaxBodyBytes).
std::expected<BodyCall, BodyRefusal> ReadBodyCall(const BodyRequest& request);

// True when `uri` is an address on the embedded interface's origin (kAssetOrigin and "/").
bool OnEmbeddedOrigin(std::string_view uri);

}  // namespace zelk::desktop
