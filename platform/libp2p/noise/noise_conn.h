// A connection secured by Noise, after the handshake:
//   frame := uint16-be(len) ciphertext(len)      len at most 65535, so at most 65519 bytes
//                                                of plaintext (and the 16-byte tag) a frame
// Each direction has its own CipherState; nonces count frames. A frame that fails to
// authenticate ends the connection. A write seals its frames in batches of up to kBatchFrames,
// one after the other around a ring of kBatches largest batches, and hands each batch to the
// connection's send pipeline (send_pipeline.h), so that one batch is written while the next is
// sealed, and batches queued together go out in one write; it returns once its last batch is
// handed over, with at most about kBatches batches not yet written (a write waits for the
// batches where its batch goes to be written before it fills their room again; then until half
// of the ring is written, so that it is woken once for several). A write error is the
// answer of the next write, and ends the connection. A write of one frame while nothing is
// being written goes out at once. A batch due while the send pipeline's thread waits for work
// is handed to it unsealed, and the thread seals it; of the other batches it seals a share of
// the frames (kSendThreadShare), so that the two share the sealing. Close lets the batches
// handed over go out first while the remote takes them. Past the first bytes of a bulk
// transfer, a thread of the connection reads ahead while frames read before are decrypted, and
// opens blocks itself while the reader is behind (receive_pipeline.h).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/core/mutex.h"
#include "platform/libp2p/noise/cipher_state.h"
#include "platform/libp2p/noise/receive_pipeline.h"
#include "platform/libp2p/noise/seal_share.h"
#include "platform/libp2p/noise/send_pipeline.h"
#include "platform/libp2p/secure_conn.h"

namespace zelk::libp2p::noise {

inline constexpr size_t kMaxFrameSize = 65535;
inline constexpr size_t kMaxPlaintext = kMaxFrameSize - kTagSize;
// Frames sealed into one buffer before it is handed over, so that one system call writes
// them: a yamux frame of 256 KiB with its header fills five.
inline constexpr size_t kBatchFrames = 5;
inline constexpr size_t kLargestBatch = kBatchFrames * (kMaxFrameSize + 2);
static_assert(kBatchFrames <= 32, "the send thread is left at most 32 frames of a batch");
// Buffers of batches: enough in flight that a send thread woken late does not leave the
// writer waiting (two kept a stream's sealing waiting on a busy machine).
inline constexpr size_t kBatches = 4;
// The send thread seals one byte in kSendThreadShare of the batches handed to it (whole
// frames, the writer the rest): its writes cost less than the sealing, so that the writer,
// sealing everything, would be the connection's busiest thread.
inline constexpr size_t kSendThreadShare = 4;

class NoiseConn final : public SecureConn {
 public:
  NoiseConn(std::unique_ptr<RawConn> raw, CipherState send, CipherState receive, PeerId local,
            PeerId remote, PublicKey remote_key);

  core::Result<size_t> Read(std::span<uint8_t> buf) override;
  core::Status Write(core::ByteView data) override;
  core::Status WriteV(std::span<const core::ByteView> parts) override;
  void SetReadDeadline(Deadline d) override {
    if (!receiver_.SetConsumerDeadline(d)) raw_->SetReadDeadline(d);
  }
  void SetWriteDeadline(Deadline d) override { raw_->SetWriteDeadline(d); }
  // Later reads fail even while frames read before the close are still buffered here.
  void Close() override {
    closed_ = true;
    sender_.Drain();
    raw_->Close();
    sender_.Stop();
    receiver_.Stop();
  }
  // Decrypted bytes, or whole frames read before, wait to be read: a read returns at once. False
  // while another thread is inside Read.
  bool InputPending() override;
  std::string LocalAddr() const override { return raw_->LocalAddr(); }
  std::string RemoteAddr() const override { return raw_->RemoteAddr(); }
  const PeerId& LocalPeer() const override { return local_; }
  const PeerId& RemotePeer() const override { return remote_; }
  const PublicKey& RemotePublicKey() const override { return remote_key_; }

 private:
  std::unique_ptr<RawConn> raw_;
  std::atomic<bool> closed_{false};
  core::Mutex read_mu_;
  core::Mutex write_mu_;
  CipherState send_ GUARDED_BY(write_mu_);
  CipherState receive_ GUARDED_BY(read_mu_);
  // The next frame (its length prefix first), valid until the next call; null at a clean end.
  // `opened`: the read-ahead thread has opened it already (its plaintext where its ciphertext
  // was).
  struct Frame {
    const uint8_t* bytes = nullptr;
    bool opened = false;
  };
  core::Result<Frame> NextFrame() REQUIRES(read_mu_);
  // Fills in_ from the connection until it holds a whole frame; false at a clean end.
  core::Result<bool> FillFrame() REQUIRES(read_mu_);
  core::Bytes in_ GUARDED_BY(read_mu_);  // bytes read, frames not yet decrypted
  size_t in_begin_ GUARDED_BY(read_mu_) = 0;
  size_t in_end_ GUARDED_BY(read_mu_) = 0;
  size_t read_alone_ GUARDED_BY(read_mu_) = 0;  // frame bytes read from in_ since engaged_
  bool engaged_ GUARDED_BY(read_mu_) = false;  // frames come from receiver_
  core::ByteView block_ GUARDED_BY(read_mu_);  // receiver_'s piece, from block_at_ on
  size_t block_at_ GUARDED_BY(read_mu_) = 0;
  size_t block_opened_ GUARDED_BY(read_mu_) = 0;  // its frames opened by receiver_'s thread
  core::Bytes plain_ GUARDED_BY(read_mu_);  // decrypted bytes not yet read
  size_t plain_at_ GUARDED_BY(read_mu_) = 0;
  // Room in ring_ for a batch of `size` bytes, once the batches handed before that lay there
  // are written; the pipeline's error once it has failed.
  core::Result<uint8_t*> RoomFor(size_t size) REQUIRES(write_mu_);
  // Batches handed to sender_ lie one after the other around ring_ (kBatches times the largest
  // batch so far), so that batches queued together are next to each other and go out in one
  // write; `handed_`: where those not yet seen written lie, and their tickets, oldest first.
  struct Handed {
    size_t begin = 0, end = 0;
    uint64_t ticket = 0;
  };
  std::unique_ptr<uint8_t[]> ring_ GUARDED_BY(write_mu_);
  size_t ring_size_ GUARDED_BY(write_mu_) = 0;
  size_t ring_at_ GUARDED_BY(write_mu_) = 0;  // where the next batch goes
  std::deque<Handed> handed_ GUARDED_BY(write_mu_);
  core::Bytes direct_ GUARDED_BY(write_mu_);  // a frame written at once
  SealShare share_ GUARDED_BY(write_mu_){kSendThreadShare};  // frames left to sender_
  SendPipeline sender_{*raw_};  // writes the batches while later ones are sealed
  ReceivePipeline receiver_{*raw_};  // reads ahead during a bulk transfer
  PeerId local_, remote_;
  PublicKey remote_key_;
};

}  // namespace zelk::libp2p::noise
