/*
 * Finds the signer field names of a message type in its compressed descriptor, and reads the texts
 * of such fields from a message. SignerFields inflates the file, follows the index path to the
 * type's own descriptor and collects the option values there. The walk uses views into the
 * inflated buffer, which must outlive it.
 */
#include "platform/chain/signer_fields.h"

#include <zlib.h>

#include <functional>

#include "platform/core/status_macros.h"
#include "platform/proto/reader.h"

namespace zelk::chain {
namespace {

constexpr uint32_t kFileMessageType = 4;
constexpr uint32_t kMessageNestedType = 3;
constexpr uint32_t kMessageOptions = 7;
constexpr uint32_t kSignerOption = 51101;
// Generated descriptors are small; anything beyond this is not one of ours.
constexpr size_t kMaxDescriptorBytes = 16 << 20;

core::Result<core::Bytes> Gunzip(core::ByteView in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return core::Fail("inflate: init failed");
  core::Bytes out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Leaving here keeps rc at Z_OK, so output that reaches the limit is reported as a failure
    // after the loop.
    if (out.size() >= kMaxDescriptorBytes) break;
    const size_t have = out.size();
    out.resize(have + 4096);
    z.next_out = out.data() + have;
    z.avail_out = 4096;
    rc = inflate(&z, Z_NO_FLUSH);
    // Trims the buffer to what was written: for 10000 bytes of output the third step starts at
    // 8192, leaves avail_out at 2288 and so keeps 1808.
    out.resize(have + (4096 - z.avail_out));
  }
  inflateEnd(&z);
  // Truncated input also ends here, since inflate returns Z_BUF_ERROR once it can make no
  // progress.
  if (rc != Z_STREAM_END) return core::Fail("inflate: compressed descriptor is damaged");
  return out;
}

// Calls `visit` with each length-delimited field of a message encoding (other wire types are
// skipped).
core::Status ForEachBytesField(core::ByteView msg,
                               const std::function<core::Status(uint32_t, core::ByteView)>& visit) {
  proto::Reader r(msg);
  while (!r.Done()) {
    const uint8_t* start = r.Position();
    uint64_t tag = 0;
    if (!r.ReadVarint(tag)) return core::Fail(r.Failure());
    // The low three bits of a tag are the wire type and the rest is the field number: tag 58 gives
    // type 2 and field 7, the message options.
    if ((tag & 7) == 2) {
      core::ByteView payload;
      if (!r.ReadLengthDelimited(payload)) return core::Fail(r.Failure());
      RETURN_IF_ERROR(visit(static_cast<uint32_t>(tag >> 3), payload));
    } else if (!r.SkipField(start)) {
      return core::Fail(r.Failure());
    }
  }
  return {};
}

// The `index`-th occurrence of field `field` in a message encoding.
core::Result<core::ByteView> NthField(core::ByteView msg, uint32_t field, int index) {
  int seen = 0;
  core::ByteView found;
  bool ok = false;
  RETURN_IF_ERROR(ForEachBytesField(msg, [&](uint32_t f, core::ByteView payload) -> core::Status {
    // The count rises only on matching fields, so index 2 skips two matches and takes the third.
    // The walk still runs to the end, so damage after the match is an error too.
    if (f == field && !ok && seen++ == index) {
      found = payload;
      ok = true;
    }
    return {};
  }));
  if (!ok) return core::Fail("index path leads nowhere");
  return found;
}

}  // namespace

core::Result<std::vector<std::string>> SignerFields(const proto::Message& msg) {
  const proto::DescriptorRef ref = msg.Descriptor();
  const auto fail = [&](const core::Error& e) {
    return core::Fail(core::Error::Wrap("descriptor of " + std::string(msg.FullName()), e));
  };
  auto file = Gunzip(ref.compressed_file);
  if (!file) return fail(file.error());
  core::ByteView node(*file);
  for (size_t i = 0; i < ref.index_path.size(); ++i) {
    // Indexes count from zero: the path {1, 0} leads to the file's second message and then to the
    // first type nested in it.
    auto next = NthField(node, i == 0 ? kFileMessageType : kMessageNestedType, ref.index_path[i]);
    if (!next) return fail(next.error());
    node = *next;
  }
  // With no steps the loop leaves node at the whole file, whose fields must not be read as those
  // of a message.
  if (ref.index_path.empty()) return fail(core::Error::New("index path is empty"));
  std::vector<std::string> fields;
  auto walked = ForEachBytesField(node, [&](uint32_t f, core::ByteView options) -> core::Status {
    if (f != kMessageOptions) return {};
    return ForEachBytesField(options, [&](uint32_t o, core::ByteView text) -> core::Status {
      // A repeated option is encoded as one field per value, so each occurrence adds one name, in
      // encoding order.
      if (o == kSignerOption) fields.emplace_back(text.begin(), text.end());
      return {};
    });
  });
  if (!walked) return fail(walked.error());
  return fields;
}

core::Result<std::vector<std::string>> SignerTexts(const proto::Message& msg,
                                                   const std::vector<std::string>& fields) {
  std::vector<std::string> texts;
  for (const std::string& name : fields) {
    // Texts come out in the order of the names, one for each, so callers can match them by
    // position.
    const std::string* text = msg.XXX_TextField(name);
    if (text == nullptr) {
      return core::Fail(std::string(msg.FullName()) + " has no text field " + name);
    }
    texts.push_back(*text);
  }
  return texts;
}

}  // namespace zelk::chain
