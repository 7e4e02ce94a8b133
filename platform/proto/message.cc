/*
 * Builds the operations common to all messages from what each class supplies: its table, Size()
 * and XXX_WriteBackward. Text, JSON and field lookups hand the object's address and table to the
 * table functions. The encoders write from the end of a buffer towards its front, so Size() must
 * match the bytes written exactly. Merging and comparing go through the encoded form.
 */
#include "platform/proto/message.h"

#include <nlohmann/json.hpp>

#include "platform/core/status_macros.h"
#include "platform/proto/errors.h"
#include "platform/proto/field_table.h"
#include "platform/proto/table_json.h"
#include "platform/proto/table_lookup.h"
#include "platform/proto/table_text.h"

namespace zelk::proto {

// The table's offsets count from the most derived object, which dynamic_cast<const void*> finds.
std::string Message::String() const {
  return TableText(dynamic_cast<const void*>(this), XXX_Table());
}

Json Message::ToJson(JsonStyle style) const {
  return TableToJson(dynamic_cast<const void*>(this), XXX_Table(), style);
}

core::Status Message::FromJson(const Json& j) {
  return TableFromJson(j, dynamic_cast<void*>(this), XXX_Table());
}

const std::string* Message::XXX_TextField(std::string_view name) const {
  return TableTextField(dynamic_cast<const void*>(this), XXX_Table(), name);
}

const core::Bytes* Message::XXX_BytesField(std::string_view name) const {
  return TableBytesField(dynamic_cast<const void*>(this), XXX_Table(), name);
}

std::span<const Message::FieldNames> Message::XXX_FieldNames() const { return XXX_Table().names; }

core::Result<core::Bytes> Message::Marshal() const {
  core::Bytes out(Size());
  XXX_WriteBackward(out.data() + out.size());
  return out;
}

core::Result<size_t> Message::MarshalTo(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return std::unexpected(ErrBufferTooSmall(n, buf.size()));
  // Ends the encoding at n, so it fills the front: 3 bytes in a buffer of 10 take 0 to 2.
  XXX_WriteBackward(buf.data() + n);
  return n;
}

core::Result<size_t> Message::MarshalToSizedBuffer(std::span<uint8_t> buf) const {
  const size_t n = Size();
  if (buf.size() < n) return std::unexpected(ErrBufferTooSmall(n, buf.size()));
  // Ends at the buffer's end instead: the same 3 bytes take 7 to 9.
  XXX_WriteBackward(buf.data() + buf.size());
  return n;
}

core::Result<core::Bytes> Message::XXX_Marshal(core::Bytes buf, bool deterministic) const {
  (void)deterministic;
  const size_t offset = buf.size();
  buf.resize(offset + Size());
  XXX_WriteBackward(buf.data() + buf.size());
  return buf;
}

core::Status Message::XXX_Merge(const Message& src) {
  ASSIGN_OR_RETURN(core::Bytes encoded, src.Marshal());
  return Unmarshal(encoded);
}

bool operator==(const Message& a, const Message& b) {
  // Bytes alone do not tell types apart: two empty messages of different types both encode to
  // nothing.
  if (a.FullName() != b.FullName()) return false;
  // Our encoder is deterministic, so equal contents give equal bytes.
  const auto ea = a.Marshal();
  const auto eb = b.Marshal();
  return ea.has_value() && eb.has_value() && *ea == *eb;
}

core::Status UnmarshalFresh(Message& m, core::ByteView data) {
  // XXX_Merge relies on Unmarshal adding to what a message holds, so old contents are cleared
  // first.
  m.Reset();
  return m.Unmarshal(data);
}

}  // namespace zelk::proto
