/*
 * Builds the text form by appending name:value pairs to a string the caller owns. Each field
 * writer calls AppendName first, which also sets the separator, then adds its value; text, bytes
 * and big integers all go through AppendQuoted. No writer here drops a zero value, so the caller
 * decides what to show.
 */
#include "platform/proto/text_format.h"

#include "platform/core/bigint.h"
#include <cstdio>

namespace zelk::proto::text {

// The separator depends only on out being empty, so a nested message's body must be built in its
// own string.
void AppendName(std::string& out, std::string_view name) {
  if (!out.empty()) out += ' ';
  out.append(name).append(":");
}

void AppendQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  for (char ch : bytes) {
    // Where char is signed, 0xff would be negative and spoil the range test and the octal digits.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          out += '\\';
          out += static_cast<char>('0' + (c >> 6));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        }
    }
  }
  out += '"';
}

void AppendField(std::string& out, std::string_view name, uint64_t v) {
  AppendName(out, name);
  out += std::to_string(v);
}

void AppendSignedField(std::string& out, std::string_view name, int64_t v) {
  AppendName(out, name);
  out += std::to_string(v);
}

void AppendDoubleField(std::string& out, std::string_view name, double v) {
  AppendName(out, name);
  char buf[32];
  // Seventeen significant digits let a double be read back exactly.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  out += buf;
}

void AppendBoolField(std::string& out, std::string_view name, bool v) {
  AppendName(out, name);
  out += v ? "true" : "false";
}

void AppendStringField(std::string& out, std::string_view name, std::string_view v) {
  AppendName(out, name);
  AppendQuoted(out, v);
}

void AppendBytesField(std::string& out, std::string_view name, core::ByteView v) {
  AppendName(out, name);
  AppendQuoted(out, core::AsText(v));
}

void AppendBigIntField(std::string& out, std::string_view name, const BigIntField& v) {
  AppendName(out, name);
  // An absent value prints like a set zero.
  AppendQuoted(out, v ? core::ToDecimal(*v) : std::string("0"));
}

void AppendMessageField(std::string& out, std::string_view name, const std::string& body) {
  AppendName(out, name);
  out += '<';
  out += body;
  out += '>';
}

}  // namespace zelk::proto::text
