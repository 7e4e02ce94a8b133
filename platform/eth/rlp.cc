/*
 * Turns a tree of RlpItem into bytes and back. Encoding works depth first, finishing each list's
 * payload before writing its header. Decoding consumes a view from the front and hands a list's
 * children nothing beyond that list's payload. The integer factories drop leading zeros; the
 * encoder itself writes an item's bytes as they are.
 */
#include "platform/eth/rlp.h"

#include "platform/core/bigint.h"
#include "platform/core/check.h"

namespace zelk::eth {
namespace {

// Writes the header for a string or a list, depending on the bases. A string of 1024 bytes gets
// 0xb7 + 2 = 0xb9, then 0x04 0x00.
void PutLength(core::Bytes& out, size_t len, uint8_t short_base, uint8_t long_base) {
  if (len <= 55) {
    out.push_back(static_cast<uint8_t>(short_base + len));
    return;
  }
  uint8_t be[8];
  int m = 0;
  // Collects the length lowest byte first; the loop below reads it backwards to write it
  // big-endian.
  for (size_t v = len; v != 0; v >>= 8) be[m++] = static_cast<uint8_t>(v & 0xff);
  out.push_back(static_cast<uint8_t>(long_base + m));
  while (m > 0) out.push_back(be[--m]);
}

void EncodeInto(const RlpItem& item, core::Bytes& out) {
  if (!item.is_list) {
    if (item.bytes.size() == 1 && item.bytes[0] < 0x80) {
      out.push_back(item.bytes[0]);
      return;
    }
    PutLength(out, item.bytes.size(), 0x80, 0xb7);
    out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    return;
  }
  // The header holds the payload's length, so the children are encoded into a buffer of their own
  // first.
  core::Bytes payload;
  for (const RlpItem& child : item.items) EncodeInto(child, payload);
  PutLength(out, payload.size(), 0xc0, 0xf7);
  out.insert(out.end(), payload.begin(), payload.end());
}

core::Error RlpError(const char* reason) { return core::Error::New(std::string("rlp: ") + reason); }

// Decodes the item at the start of `in`, advancing it past the item.
core::Result<RlpItem> DecodeOne(core::ByteView& in, size_t depth) {
  if (in.empty()) return core::Fail(RlpError("input is empty"));
  const uint8_t b = in[0];
  if (b < 0x80) {
    in = in.subspan(1);
    return RlpItem::String(core::ByteView(&b, 1));
  }
  const bool is_list = b >= 0xc0;
  const uint8_t base = is_list ? 0xc0 : 0x80;
  size_t header = 1, len = 0;
  if (b - base <= 55) {
    len = b - base;
  } else {
    // For 0xb9 this is 185 - 128 - 55 = 2 length bytes; the largest prefixes, 0xbf and 0xff, give
    // 8.
    const size_t m = b - base - 55;
    if (in.size() < 1 + m) return core::Fail(RlpError("value size exceeds available input length"));
    if (in[1] == 0) {
      return core::Fail(RlpError("non-canonical integer (leading zero bytes) for length"));
    }
    for (size_t i = 0; i < m; ++i) {
      // Keeps the shift from dropping high bits, which can happen only where size_t is narrower
      // than 64 bits.
      if (len > (SIZE_MAX >> 8)) {
        return core::Fail(RlpError("value size exceeds available input length"));
      }
      len = (len << 8) | in[1 + i];
    }
    if (len <= 55) return core::Fail(RlpError("non-canonical size information"));
    header = 1 + m;
  }
  // Written as a subtraction because header + len could wrap for a huge len; the input holds at
  // least `header` bytes here.
  if (in.size() - header < len) {
    return core::Fail(RlpError("value size exceeds available input length"));
  }
  core::ByteView payload = in.subspan(header, len);
  in = in.subspan(header + len);
  if (!is_list) {
    // 0x81 0x05 is refused, for instance, since 0x05 stands for itself.
    if (len == 1 && payload[0] < 0x80) return core::Fail(RlpError("non-canonical size information"));
    return RlpItem::String(payload);
  }
  // The top-level item has depth 0, so 64 nested lists pass and a 65th is refused, which bounds
  // the recursion.
  if (depth >= kRlpMaxDepth) return core::Fail(RlpError("lists nested too deeply"));
  RlpItem list;
  list.is_list = true;
  while (!payload.empty()) {
    auto child = DecodeOne(payload, depth + 1);
    if (!child) return core::Fail(child.error());
    list.items.push_back(std::move(*child));
  }
  return list;
}

}  // namespace

RlpItem RlpItem::String(core::ByteView b) {
  RlpItem item;
  item.bytes.assign(b.begin(), b.end());
  return item;
}

RlpItem RlpItem::Uint(uint64_t v) {
  RlpItem item;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const uint8_t byte = static_cast<uint8_t>(v >> shift);
    // Skips zero bytes only until the first nonzero one: 1024 gives 0x04 0x00, and 0 gives no
    // bytes.
    if (byte != 0 || !item.bytes.empty()) item.bytes.push_back(byte);
  }
  return item;
}

RlpItem RlpItem::Uint(const core::BigInt& v) {
  ZELK_CHECK(v >= 0);
  RlpItem item;
  core::BigInt x = v;
  while (x > 0) {
    // Takes the lowest byte each time and puts it in front, so the result is big-endian.
    item.bytes.insert(item.bytes.begin(), static_cast<uint8_t>(static_cast<unsigned>(x & 0xff)));
    x >>= 8;
  }
  return item;
}

RlpItem RlpItem::Scalar(core::ByteView big_endian) {
  size_t i = 0;
  while (i < big_endian.size() && big_endian[i] == 0) ++i;
  return String(big_endian.subspan(i));
}

RlpItem RlpItem::List(std::vector<RlpItem> items) {
  RlpItem item;
  item.is_list = true;
  item.items = std::move(items);
  return item;
}

core::Bytes RlpEncode(const RlpItem& item) {
  core::Bytes out;
  EncodeInto(item, out);
  return out;
}

core::Result<RlpItem> RlpDecode(core::ByteView input) {
  core::ByteView rest = input;
  auto item = DecodeOne(rest, 0);
  if (!item) return item;
  // DecodeOne has moved `rest` past the first item, so whatever remains is trailing input.
  if (!rest.empty()) return core::Fail(RlpError("input contains more than one value"));
  return item;
}

}  // namespace zelk::eth
