/*
 * Runs one GET and times it, with a body sink steering the transfer. The client hands the sink the
 * answer's head and then the body pieces, and the sink writes what it learns straight into the
 * ProbeAnswer that RunProbeGet returns. Once it has enough, the sink ends the transfer with an
 * error kind of its own, which RunProbeGet tells apart from a real failure.
 */
#include "clients/desktop/src/network/probe_exchange.h"

#include <algorithm>
#include <limits>

#include "clients/desktop/src/network/error_class.h"

namespace zelk::desktop::network {
namespace {

using Clock = std::chrono::steady_clock;

// The sink's way of ending a transfer it has no more use for; not a failure of the probe.
constexpr core::ErrorKind kStopped{"desktop.network.probe", 1};

// Keeps references to the request description and the answer, so both must outlive the transfer.
class ProbeSink final : public http::BodySink {
 public:
  ProbeSink(const ProbeGet& get, Clock::time_point start, ProbeAnswer& answer)
      : get_(get), start_(start), answer_(answer) {}

  core::Status Begin(const http::Response& head) override {
    head_at_ = Clock::now();
    answer_.latency_ms = Millis(*head_at_ - start_);
    answer_.status = static_cast<uint16_t>(std::clamp(head.status, 0, 65535));
    const int s = head.status;
    const bool wanted = get_.use == BodyUse::kRead    ? s >= 200 && s <= 299
                        : get_.use == BodyUse::kCount ? s == 200 || s == 206
                                                      : false;
    // An unwanted status sets no error: a 404 under kRead ends with status 404, an empty body and
    // no error, and the caller has to judge it.
    if (!wanted) return Stop();
    // Reserves at most 64 KiB at first, however large the limit is.
    if (get_.use == BodyUse::kRead) answer_.body.reserve(std::min<size_t>(get_.limit, 65536));
    return {};
  }

  core::Status Write(std::string_view piece) override {
    if (get_.use == BodyUse::kRead) {
      // Exactly `limit` bytes still pass. The piece that would go over is not added, but earlier
      // pieces stay in `body`.
      if (answer_.body.size() + piece.size() > get_.limit) {
        too_large_ = true;
        return Stop();
      }
      answer_.body.append(piece);
      return {};
    }
    // `counted` never exceeds the limit, so this cannot wrap. With limit 10, 8 counted and a piece
    // of 5, room is 2, the count becomes 10 and the transfer stops.
    const uint64_t room = get_.limit - answer_.counted;
    answer_.counted += std::min<uint64_t>(room, piece.size());
    if (answer_.counted >= get_.limit) return Stop();
    return {};
  }

  std::optional<Clock::time_point> head_at() const { return head_at_; }
  bool too_large() const { return too_large_; }

 private:
  static core::Status Stop() { return core::Fail(core::Error::OfKind(kStopped, "probe done")); }

  const ProbeGet& get_;
  Clock::time_point start_;
  ProbeAnswer& answer_;
  std::optional<Clock::time_point> head_at_;
  bool too_large_ = false;
};

}  // namespace

uint64_t Millis(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<uint64_t>(ms);
}

ProbeAnswer RunProbeGet(http::Client& client, const ProbeGet& get) {
  ProbeAnswer answer;
  http::Request request;
  request.url = get.url;
  request.header = get.header;
  const Clock::time_point start = Clock::now();
  ProbeSink sink(get, start, answer);
  request.sink = &sink;
  auto done = client.Do(request, http::CancelToken());
  const Clock::time_point end = Clock::now();
  // Set whenever a head came, even if its status was unwanted or the transfer broke off later.
  if (sink.head_at() && get.use == BodyUse::kCount) {
    answer.transfer_ms = Millis(end - *sink.head_at());
  }
  if (done || done.error().Is(kStopped)) {
    if (sink.too_large()) answer.error = std::string(kParse);
    return answer;
  }
  // Begin never ran, so the latency is the time to the failure and `status` stays empty.
  if (!sink.head_at()) answer.latency_ms = Millis(end - start);
  answer.error = std::string(ClassifyRequestError(done.error(), sink.head_at().has_value()));
  return answer;
}

}  // namespace zelk::desktop::network
