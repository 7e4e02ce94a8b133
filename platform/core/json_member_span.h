// Where one text member of a JSON object lies in the document's own bytes, found without
// building the document: for a reader that takes one large member (an upload's base64 data)
// straight from the text and hands the rest to the general reader (json_reader.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zelk::core {

// The characters between the quotes of a member's value: doc.substr(begin, end - begin).
struct JsonTextSpan {
  size_t begin = 0;
  size_t end = 0;
};

// The value of the one member of the top-level object whose key matches `key` without regard
// to ASCII case (as go_fields.h matches), when the answer is certain from the bytes alone:
// the document (after blanks) is an object, exactly one of its keys matches, no key of it
// holds an escape (an escaped key could match once decoded), and the matching value is a
// string without escapes. Anything else, malformed text included, gives nullopt: the caller
// then reads the document in full. The span is found by the document's structure only; the
// caller still has the rest of the document checked by the general reader, which decides
// whether it is JSON at all.
std::optional<JsonTextSpan> FindSoleTextMember(std::string_view doc, std::string_view key);

}  // namespace zelk::core
