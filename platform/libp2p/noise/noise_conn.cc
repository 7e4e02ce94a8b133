#include "platform/libp2p/noise/noise_conn.h"

#include <algorithm>
#include <cstring>

#include "platform/core/status_macros.h"
#include "platform/libp2p/errors.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::libp2p::noise {

NoiseConn::NoiseConn(std::unique_ptr<RawConn> raw, CipherState send, CipherState receive,
                     PeerId local, PeerId remote, PublicKey remote_key)
    : raw_(std::move(raw)),
      send_(std::move(send)),
      receive_(std::move(receive)),
      local_(std::move(local)),
      remote_(std::move(remote)),
      remote_key_(std::move(remote_key)) {
  core::MutexLock lock(write_mu_);
  sender_.SetSealer(send_.Clone());
}

core::Result<bool> NoiseConn::FillFrame() {
  // Reads as much as the connection has (up to the buffer), so that one system call brings
  // several frames.
  constexpr size_t kBuffer = 4 * (kMaxFrameSize + 2);
  if (in_.size() < kBuffer) in_.resize(kBuffer);
  for (;;) {
    const size_t have = in_end_ - in_begin_;
    if (have >= 2) {
      const size_t size = (size_t{in_[in_begin_]} << 8) | in_[in_begin_ + 1];
      if (have >= 2 + size) return true;
      if (in_begin_ + 2 + size > in_.size()) {
        std::memmove(in_.data(), in_.data() + in_begin_, have);
        in_begin_ = 0;
        in_end_ = have;
      }
    } else if (in_begin_ > 0) {
      std::memmove(in_.data(), in_.data() + in_begin_, have);
      in_begin_ = 0;
      in_end_ = have;
    }
    ASSIGN_OR_RETURN(size_t n, raw_->Read(std::span<uint8_t>(in_).subspan(in_end_)));
    if (n == 0) {
      // The end of the connection between frames is a clean end of stream.
      if (in_end_ == in_begin_) return false;
      return core::Fail(UnexpectedEofError());
    }
    in_end_ += n;
  }
}

core::Result<NoiseConn::Frame> NoiseConn::NextFrame() {
  for (;;) {
    if (block_at_ < block_.size()) {
      const Frame frame{block_.data() + block_at_, block_at_ < block_opened_};
      block_at_ += 2 + ((size_t{frame.bytes[0]} << 8) | frame.bytes[1]);
      return frame;
    }
    if (engaged_) {
      ASSIGN_OR_RETURN(std::optional<ReceivePipeline::Frames> block, receiver_.Take());
      if (!block) return Frame{};
      block_ = block->frames;
      block_opened_ = block->opened;
      block_at_ = 0;
      if (!block_.empty()) continue;
      // The thread ended idle: the connection is read here again.
      engaged_ = false;
      read_alone_ = 0;
    }
    const size_t have = in_end_ - in_begin_;
    const bool whole =
        have >= 2 && have >= 2 + ((size_t{in_[in_begin_]} << 8) | in_[in_begin_ + 1]);
    if (!whole && read_alone_ >= ReceivePipeline::kStartAfter) {
      // A bulk transfer: the next read goes to the thread, with what is here of the frame.
      read_alone_ = 0;
      if (receiver_.Start(core::ByteView(in_.data() + in_begin_, have), receive_.Clone())) {
        in_begin_ = in_end_ = 0;
        engaged_ = true;
        continue;
      }
    }
    ASSIGN_OR_RETURN(bool more, FillFrame());
    if (!more) return Frame{};
    const uint8_t* frame = in_.data() + in_begin_;
    const size_t size = 2 + ((size_t{frame[0]} << 8) | frame[1]);
    in_begin_ += size;
    read_alone_ += size;
    return Frame{frame};
  }
}

bool NoiseConn::InputPending() {
  if (closed_ || !read_mu_.try_lock()) return false;
  bool ready = plain_at_ < plain_.size() || block_at_ < block_.size();
  if (!ready && engaged_) ready = receiver_.Ready();
  if (!ready && !engaged_) {
    const size_t have = in_end_ - in_begin_;
    ready = have >= 2 && have >= 2 + ((size_t{in_[in_begin_]} << 8) | in_[in_begin_ + 1]);
  }
  read_mu_.unlock();
  return ready;
}

core::Result<size_t> NoiseConn::Read(std::span<uint8_t> buf) {
  core::MutexLock lock(read_mu_);
  if (closed_) return core::Fail(ClosedError());
  if (plain_at_ == plain_.size()) {
    ASSIGN_OR_RETURN(const Frame next, NextFrame());
    if (next.bytes == nullptr) return size_t{0};
    const uint8_t* frame = next.bytes;
    const size_t size = (size_t{frame[0]} << 8) | frame[1];
    if (size < kTagSize) return core::Fail("noise: frame shorter than the tag");
    const size_t text = size - kTagSize;
    // A caller with room for the whole frame gets it decrypted straight into its buffer.
    const bool direct = buf.size() >= text;
    if (!direct) {
      plain_.resize(text);
      plain_at_ = 0;
    }
    uint8_t* out = direct ? buf.data() : plain_.data();
    if (next.opened) {
      RETURN_IF_ERROR(receive_.Skip());
      std::memcpy(out, frame + 2, text);
    } else if (auto st = receive_.DecryptTo(frame + 2, text, frame + 2 + text, out); !st) {
      plain_.clear();
      plain_at_ = 0;
      raw_->Close();
      return core::Fail(st.error());
    }
    if (direct) return text;
  }
  const size_t n = std::min(buf.size(), plain_.size() - plain_at_);
  std::memcpy(buf.data(), plain_.data() + plain_at_, n);
  plain_at_ += n;
  return n;
}

core::Status NoiseConn::Write(core::ByteView data) {
  const core::ByteView parts[] = {data};
  return WriteV(parts);
}

core::Status NoiseConn::WriteV(std::span<const core::ByteView> parts) {
  core::MutexLock lock(write_mu_);
  if (closed_) return core::Fail(ClosedError());
  RETURN_IF_ERROR(sender_.Failure());
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  const size_t frames = (total + kMaxPlaintext - 1) / kMaxPlaintext;
  // One frame while nothing is queued goes out here, at once.
  const bool direct = frames <= 1 && sender_.Idle();
  size_t part = 0, part_at = 0, done = 0;
  do {
    const size_t plain = std::min(total - done, kBatchFrames * kMaxPlaintext);
    const size_t size = plain + ((plain + kMaxPlaintext - 1) / kMaxPlaintext) * (2 + kTagSize);
    uint8_t* out;
    if (direct) {
      if (direct_.size() < size) direct_.resize(size);
      out = direct_.data();
    } else {
      ASSIGN_OR_RETURN(out, RoomFor(size));
    }
    size_t at = 0;
    // While the send thread waits for work, it seals this batch itself; otherwise it seals a
    // share of its frames (kSendThreadShare). A frame left to it has its plaintext copied
    // here, its nonce used up.
    const bool hand_over = !direct && send_.HasKey() && sender_.Waiting();
    const bool share = !direct && !hand_over && send_.HasKey();
    const uint64_t first_nonce = send_.NextNonce();
    SendPipeline::FrameSet left = 0;
    for (size_t frame = 0, end = done + plain; done < end; ++frame) {
      const size_t n = std::min(kMaxPlaintext, end - done);
      const size_t sealed = n + kTagSize;
      out[at] = static_cast<uint8_t>(sealed >> 8);
      out[at + 1] = static_cast<uint8_t>(sealed);
      const bool leave = hand_over || (share && share_.LeaveNext(n));
      if (leave) left |= SendPipeline::FrameSet{1} << frame;
      RETURN_IF_ERROR(leave ? send_.Skip() : send_.BeginMessage());
      // The frame's plaintext may span pieces: each is sealed (or copied) where it lies.
      for (size_t filled = 0; filled < n;) {
        while (part_at == parts[part].size()) {
          ++part;
          part_at = 0;
        }
        const size_t take = std::min(n - filled, parts[part].size() - part_at);
        if (leave) {
          std::memcpy(out + at + 2 + filled, parts[part].data() + part_at, take);
        } else {
          send_.Seal(parts[part].data() + part_at, take, out + at + 2 + filled);
        }
        part_at += take;
        filled += take;
      }
      if (!leave) send_.EndMessage(out + at + 2 + n);
      at += 2 + sealed;
      done += n;
    }
    if (direct) return raw_->Write(core::ByteView(out, at));
    const uint64_t ticket = sender_.HandToSeal(std::span<uint8_t>(out, at), first_nonce, left);
    const size_t begin = static_cast<size_t>(out - ring_.get());
    handed_.push_back(Handed{begin, begin + at, ticket});
    ring_at_ = begin + at;
  } while (done < total);
  return {};
}

core::Result<uint8_t*> NoiseConn::RoomFor(size_t size) {
  // A pipeline that failed takes nothing more: the write ends with its error.
  RETURN_IF_ERROR(sender_.Failure());
  const uint64_t written = sender_.WrittenTickets();
  while (!handed_.empty() && handed_.front().ticket <= written) handed_.pop_front();
  if (ring_size_ < kBatches * size) {
    // A larger ring, once every batch in the old one is written.
    if (!handed_.empty()) RETURN_IF_ERROR(sender_.WaitWritten(handed_.back().ticket));
    handed_.clear();
    ring_size_ = std::min(kBatches * kLargestBatch, std::max(kBatches * size, 2 * ring_size_));
    ring_ = std::make_unique_for_overwrite<uint8_t[]>(ring_size_);
    ring_at_ = 0;
  }
  if (ring_at_ + size > ring_size_) ring_at_ = 0;
  const size_t begin = ring_at_, end = begin + size;
  // A batch not yet written where this one goes: the writer waits until the batches in half
  // of the ring from here on are written, so that it fills them in a row and is woken once for
  // them.
  const size_t clear = std::min(ring_size_, begin + std::max(size, ring_size_ / 2));
  bool blocked = false;
  uint64_t wait_for = 0;
  for (const Handed& h : handed_) {
    if (h.begin < end && begin < h.end) blocked = true;
    if (h.begin < clear && begin < h.end) wait_for = std::max(wait_for, h.ticket);
  }
  if (blocked) {
    RETURN_IF_ERROR(sender_.WaitWritten(wait_for));
    while (!handed_.empty() && handed_.front().ticket <= wait_for) handed_.pop_front();
  }
  return ring_.get() + begin;
}

}  // namespace zelk::libp2p::noise
