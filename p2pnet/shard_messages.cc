/*
 * Turns the shard request and upload headers into JSON text and back. The encoders leave out
 * optional fields at their zero value; the decoders parse under the kMaxHeaderMessage limit, let
 * Object settle the top level, then walk the members, and the first value of a wrong type ends the
 * decoding. Missing hashes and sizes out of range pass through here and are left to the servers.
 */
#include "p2pnet/shard_messages.h"

#include <nlohmann/json.hpp>

#include "platform/core/json_reader.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::p2pnet {
namespace {

using Json = nlohmann::ordered_json;

core::Error Mismatch(const Json& value, std::string_view type, std::string_view field) {
  return core::Error::New("json: cannot unmarshal " + std::string(value.type_name()) + " into " +
                          std::string(type) + "." + std::string(field));
}

// Go's decoding of an object into a record: a non-object (other than null) fails.
core::Result<const Json*> Object(const Json& doc, std::string_view type) {
  // A null document gives a null pointer, which the decoders turn into a default record; otherwise
  // the pointer is into doc, which must outlive it.
  if (doc.is_null()) return static_cast<const Json*>(nullptr);
  if (!doc.is_object()) {
    return core::Fail("json: cannot unmarshal " + std::string(doc.type_name()) + " into Go value of type " +
                      std::string(type));
  }
  return &doc;
}

core::Status ReadText(const Json& v, std::string& out, std::string_view type, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return core::Fail(Mismatch(v, type, field));
  out = v.get<std::string>();
  return {};
}

core::Status ReadInt(const Json& v, int64_t& out, std::string_view type, std::string_view field) {
  if (v.is_null()) return {};
  // nlohmann's is_number_integer is also true for unsigned values, and its parser stores
  // non-negative integers as unsigned: -5 is taken here, 5 by the next branch, while
  // 9223372036854775808 (INT64_MAX + 1) and 1.0 fail both.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return {};
  }
  return core::Fail(Mismatch(v, type, field));
}

}  // namespace

std::string EncodeShardRequest(const ShardRequest& r) {
  Json j;
  j["hash"] = r.hash;
  if (!r.cid.empty()) j["cid"] = r.cid;
  if (!r.intent.empty()) j["intent"] = r.intent;
  return j.dump();
}

core::Result<ShardRequest> DecodeShardRequest(std::string_view text) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(text, kMaxHeaderMessage));
  ASSIGN_OR_RETURN(const Json* obj, Object(doc, "p2pnet.ShardRequest"));
  ShardRequest r;
  if (obj == nullptr) return r;
  // Keys that differ only in case set the same field and the last one wins, but a later null keeps
  // the earlier value: "hash":"a" then "HASH":null leaves "a".
  for (const auto& [key, value] : obj->items()) {
    if (core::EqualFoldASCII(key, "hash")) {
      RETURN_IF_ERROR(ReadText(value, r.hash, "ShardRequest", "hash"));
    } else if (core::EqualFoldASCII(key, "cid")) {
      RETURN_IF_ERROR(ReadText(value, r.cid, "ShardRequest", "cid"));
    } else if (core::EqualFoldASCII(key, "intent")) {
      RETURN_IF_ERROR(ReadText(value, r.intent, "ShardRequest", "intent"));
    }
  }
  return r;
}

// With meta {"a":1}, size 10, offset 0 and final set, the text is
// {"meta":{"a":1},"size":10,"final":true}.
std::string EncodeUploadRequest(const UploadRequest& r) {
  // The document is embedded as it is: its bytes are what the authoriser and handler see.
  std::string out = "{\"meta\":" + (r.meta.empty() ? std::string("null") : r.meta);
  out += ",\"size\":" + std::to_string(r.size);
  if (r.offset != 0) out += ",\"offset\":" + std::to_string(r.offset);
  if (r.final) out += ",\"final\":true";
  out += "}";
  return out;
}

core::Result<UploadRequest> DecodeUploadRequest(std::string_view text) {
  ASSIGN_OR_RETURN(Json doc, core::ReadJson(text, kMaxHeaderMessage));
  ASSIGN_OR_RETURN(const Json* obj, Object(doc, "p2pnet.UploadRequest"));
  UploadRequest r;
  if (obj == nullptr) return r;
  for (const auto& [key, value] : obj->items()) {
    if (core::EqualFoldASCII(key, "meta")) {
      // Null ends as empty text, like an absent key, and the upload server refuses both; an empty
      // JSON string dumps as two quote marks and so counts as present.
      r.meta = value.is_null() ? std::string() : value.dump();
    } else if (core::EqualFoldASCII(key, "size")) {
      RETURN_IF_ERROR(ReadInt(value, r.size, "UploadRequest", "size"));
    } else if (core::EqualFoldASCII(key, "offset")) {
      RETURN_IF_ERROR(ReadInt(value, r.offset, "UploadRequest", "offset"));
    } else if (core::EqualFoldASCII(key, "final")) {
      if (value.is_null()) continue;
      if (!value.is_boolean()) return core::Fail(Mismatch(value, "UploadRequest", "final"));
      r.final = value.get<bool>();
    }
  }
  return r;
}

}  // namespace zelk::p2pnet
