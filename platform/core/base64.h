// Base64 (RFC 4648): the standard alphabet with "=" padding for writing; reading also takes
// the URL-safe alphabet and missing padding, as protobuf's JSON mapping does.
#pragma once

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

}  // namespace zelk::core
