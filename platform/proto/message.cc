#include "platform/proto/message.h"

#include "platform/core/status_macros.h"

namespace zelk::proto {

core::Result<core::Bytes> Message::Marshal() const {
  core::Bytes out(Size());
  ASSIGN_OR_RETURN(size_t n, MarshalToSizedBuffer(out));
  // The count equals the size we computed; a shorter count would leave the front unwritten.
  if (n != out.size()) out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(out.size() - n));
  return out;
}

core::Result<size_t> Message::MarshalTo(std::span<uint8_t> buf) const {
  return MarshalToSizedBuffer(buf.first(Size()));
}

core::Result<core::Bytes> Message::XXX_Marshal(core::Bytes buf, bool deterministic) const {
  (void)deterministic;
  const size_t n = Size();
  const size_t offset = buf.size();
  buf.resize(offset + n);
  ASSIGN_OR_RETURN(size_t written,
                   MarshalToSizedBuffer(std::span<uint8_t>(buf).subspan(offset, n)));
  buf.resize(offset + written);
  return buf;
}

core::Status Message::XXX_Merge(const Message& src) {
  ASSIGN_OR_RETURN(core::Bytes encoded, src.Marshal());
  return Unmarshal(encoded);
}

core::Status UnmarshalFresh(Message& m, core::ByteView data) {
  m.Reset();
  return m.Unmarshal(data);
}

}  // namespace zelk::proto
