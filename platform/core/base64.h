// Base64 (RFC 4648): the standard alphabet with "=" padding for writing; reading also takes
// the URL-safe alphabet and missing padding, as protobuf's JSON mapping does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::core {

std::string Base64Encode(ByteView b);
// Standard alphabet with padding only.
Result<Bytes> Base64DecodeStrict(std::string_view text);
// Standard or URL-safe alphabet, with or without padding.
Result<Bytes> Base64DecodeLenient(std::string_view text);

// Decoding into a caller's buffer, for texts too large to copy (an upload's shard): the same
// texts are accepted as by Base64DecodeStrict, which keeps its own error texts.
//
// The byte count Base64DecodeStrict gives for `text` when it accepts it: three per four
// characters, less one per "=" at the end (at most two).
size_t Base64StrictDecodedSize(std::string_view text);
// Whether Base64DecodeStrict accepts `text`; when it does, its bytes are in
// out[0, Base64StrictDecodedSize(text)). `out` may be changed either way.
[[nodiscard]] bool Base64DecodeStrictInto(std::string_view text, uint8_t* out);
// Whole groups of four characters of the standard alphabet, no padding (text.size() a
// multiple of four), into text.size() / 4 * 3 bytes at `out`: the middle of a longer strict
// text decoded piece by piece, whose last piece goes through Base64DecodeStrictInto.
[[nodiscard]] bool Base64DecodeGroupsInto(std::string_view text, uint8_t* out);

}  // namespace zelk::core
