// The face that every generated message shows to the codec and the registry. Generated classes
// are final, so calls on a concrete message type are not virtual.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/json.h"

namespace zelk::proto {

class Reader;
struct MessageTable;

// What Descriptor() gives: the gzip-compressed serialized file descriptor of the message's file
// and the message's index path within it.
struct DescriptorRef {
  core::ByteView compressed_file;
  std::vector<int> index_path;
};

class Message {
 public:
  virtual ~Message() = default;

  // The full protobuf name, e.g. "zelk.storage.SegmentPlan".
  virtual std::string_view FullName() const = 0;
  // Every field back to its zero value.
  virtual void Reset() = 0;
  // The compact one-line protobuf text form, for diagnostics.
  virtual std::string String() const;
  virtual DescriptorRef Descriptor() const = 0;
  // The length of the encoding.
  virtual size_t Size() const = 0;
  // Writes the encoding so that it ends at `p` and gives its first byte; the caller has
  // reserved Size() bytes in front of `p`.
  virtual uint8_t* XXX_WriteBackward(uint8_t* p) const = 0;
  // Decodes into the current contents, without clearing them first.
  [[nodiscard]] virtual core::Status Unmarshal(core::ByteView data) = 0;
  // The JSON forms (see json.h).
  virtual Json ToJson(JsonStyle style = JsonStyle::kPlain) const;
  [[nodiscard]] virtual core::Status FromJson(const Json& j);
  // The non-repeated text (string) or bytes field with this schema name, or nullptr when the
  // message has no such field. Big integers are not text fields.
  virtual const std::string* XXX_TextField(std::string_view name) const;
  virtual const core::Bytes* XXX_BytesField(std::string_view name) const;
  // Every field's schema name and protobuf JSON name (lowerCamel), in declaration order.
  struct FieldNames {
    std::string_view name;
    std::string_view json_name;
  };
  virtual std::span<const FieldNames> XXX_FieldNames() const;
  // The description of the fields that the text form, the JSON forms and the lookups above
  // walk (field_table.h); its offsets count from the start of the most derived object.
  virtual const MessageTable& XXX_Table() const = 0;
  // Two messages are equal when they have the same full name and the same encoding. Generated
  // messages compare two values of their own type field by field instead.
  friend bool operator==(const Message& a, const Message& b);

  // A new empty message of the same type.
  virtual std::unique_ptr<Message> New() const = 0;
  void ProtoMessage() const {}

  // The encoding, in one allocation.
  core::Result<core::Bytes> Marshal() const;
  // Writes the encoding into the first Size() bytes of `buf`; gives Size(). A buffer shorter
  // than Size() is refused with ErrBufferTooSmall and left untouched.
  core::Result<size_t> MarshalTo(std::span<uint8_t> buf) const;
  // Writes the encoding so that it ends exactly at the end of `buf`; gives Size(). The bytes in
  // front are not touched. A buffer shorter than Size() is refused likewise.
  core::Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;

  // The generic face of the codec.
  [[nodiscard]] core::Status XXX_Unmarshal(core::ByteView data) { return Unmarshal(data); }
  // Without `deterministic`, `buf` is an empty buffer of capacity XXX_Size(); our encoder is
  // deterministic in any case (map entries are written in key order).
  core::Result<core::Bytes> XXX_Marshal(core::Bytes buf, bool deterministic) const;
  // Merges `src` (of the same type) into this message: scalars it writes replace, sequences
  // append, embedded messages merge.
  core::Status XXX_Merge(const Message& src);
  size_t XXX_Size() const { return Size(); }
  // Our messages keep no undefined fields: nothing to discard.
  void XXX_DiscardUnknown() {}

 protected:
  Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
};

// Resets `m` and decodes `data` into it, as the platform codec does.
[[nodiscard]] core::Status UnmarshalFresh(Message& m, core::ByteView data);

}  // namespace zelk::proto
