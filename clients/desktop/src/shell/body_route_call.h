// The page's body route: a command whose bulk is bytes (a downloaded segment's piece) sent with
// the bytes as the request's body, beside the command channel, where the same bytes would travel
// as base64 text inside a JSON message and be copied and converted four times on the way.
//
//   request := "POST" kAssetOrigin kBodyRoutePrefix <command> "?" <query>
//              headers: "Content-Type: application/octet-stream"; "Referer" on the embedded
//              origin; "Origin", when sent, the embedded origin itself
//              body:    exactly `length` bytes
//   query   := <pair> ("&" <pair>)*      at most kMaxBodyQuery characters
//   pair    := <key> "=" <value>         each key once; a value may hold %XX escapes
//   answer  := the command channel's answer ({"ok": ...} | {"error": ...}) as JSON, with status
//              200 when the command answered, 4xx/503 with an "error" when the route refused
//
// Only the commands of kBodyCommands take a body; each names its query keys, every value text or
// an unsigned decimal integer, and `length` (the body's byte count, at most kMaxBodyBytes) is
// always required:
//   downloads_shard_write  intent_id (text), segment_index, piece_offset (integers)
//   uploads_direct_piece   request_id (text), piece_offset (integer)
// The command gets its query arguments and the body as the bytes argument "data"
// (ArgOptionalBytes), which no JSON text can carry, so the channel can never hand one in.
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
// A piece of a segment is at most a few MiB; a larger body is refused before it is read.
inline constexpr size_t kMaxBodyBytes = size_t{8} << 20;
inline constexpr size_t kMaxBodyQuery = 1024;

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
  nlohmann::json args;  // an object of the query's arguments, without `length`
  size_t length = 0;
};

struct BodyRefusal {
  unsigned status = 400;
  std::string text;
};

// The call the request makes, or why the route refuses it: the requester first (403 for
// anything but the embedded page, with the channel's own refusal text), then the method (405),
// the body's type (415), the command (404), the query (414 when too long, 400) and the length
// (411 when missing, 413 when over kMaxBodyBytes).
std::expected<BodyCall, BodyRefusal> ReadBodyCall(const BodyRequest& request);

// True when `uri` is an address on the embedded interface's origin (kAssetOrigin and "/").
bool OnEmbeddedOrigin(std::string_view uri);

}  // namespace zelk::desktop
