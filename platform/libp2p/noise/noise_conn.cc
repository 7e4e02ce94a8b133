#include "platform/libp2p/noise/noise_conn.h"

#include <algorithm>
#include <cstring>

#include "platform/core/status_macros.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::noise {

NoiseConn::NoiseConn(std::unique_ptr<RawConn> raw, CipherState send, CipherState receive,
                     PeerId local, PeerId remote, PublicKey remote_key)
    : raw_(std::move(raw)),
      send_(std::move(send)),
      receive_(std::move(receive)),
      local_(std::move(local)),
      remote_(std::move(remote)),
      remote_key_(std::move(remote_key)) {}

core::Result<size_t> NoiseConn::Read(std::span<uint8_t> buf) {
  std::lock_guard lock(read_mu_);
  while (plain_at_ == plain_.size()) {
    uint8_t header[2];
    if (auto st = ReadFull(*raw_, header); !st) {
      // The end of the connection between frames is a clean end of stream.
      if (st.error().Is(kEof)) return size_t{0};
      return core::Fail(st.error());
    }
    const size_t size = (size_t{header[0]} << 8) | header[1];
    if (size < kTagSize) return core::Fail("noise: frame shorter than the tag");
    plain_.resize(size);
    plain_at_ = 0;
    RETURN_IF_ERROR(ReadFull(*raw_, plain_));
    const size_t text = size - kTagSize;
    if (auto st = receive_.DecryptInPlace(plain_.data(), text, plain_.data() + text); !st) {
      plain_.clear();
      raw_->Close();
      return core::Fail(st.error());
    }
    plain_.resize(text);
  }
  const size_t n = std::min(buf.size(), plain_.size() - plain_at_);
  std::memcpy(buf.data(), plain_.data() + plain_at_, n);
  plain_at_ += n;
  return n;
}

core::Status NoiseConn::Write(core::ByteView data) {
  std::lock_guard lock(write_mu_);
  const size_t frames = (data.size() + kMaxPlaintext - 1) / kMaxPlaintext;
  out_.resize(data.size() + frames * (2 + kTagSize));
  size_t at = 0;
  for (size_t done = 0; done < data.size();) {
    const size_t n = std::min(kMaxPlaintext, data.size() - done);
    const size_t size = n + kTagSize;
    out_[at] = static_cast<uint8_t>(size >> 8);
    out_[at + 1] = static_cast<uint8_t>(size);
    std::memcpy(out_.data() + at + 2, data.data() + done, n);
    RETURN_IF_ERROR(send_.EncryptInPlace(out_.data() + at + 2, n, out_.data() + at + 2 + n));
    at += 2 + size;
    done += n;
  }
  return raw_->Write(core::ByteView(out_.data(), at));
}

}  // namespace zelk::libp2p::noise
