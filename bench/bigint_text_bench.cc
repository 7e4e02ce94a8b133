// Reading big-integer text far wider than the 256 bits an amount may hold: the wire and JSON
// readers refuse it in time linear in its length, while building the whole value (the
// unbounded literal parser, for reference) grows with the square of the length. Compare the
// bytes_per_second of one size across the three: the readers' rate should stay flat as the
// size grows, the reference's should fall in proportion to it.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/bigint.h"
#include "platform/proto/bigint_field.h"
#include "platform/proto/json.h"

namespace {

std::string Digits(int64_t size) { return std::string(static_cast<size_t>(size), '9'); }

void BM_WireReader(benchmark::State& state) {
  const std::string text = Digits(state.range(0));
  const zelk::core::ByteView bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (auto _ : state) {
    zelk::proto::BigIntField v;
    auto st = zelk::proto::ReadBigInt(bytes, v);
    benchmark::DoNotOptimize(st);
    if (st.has_value()) state.SkipWithError("a text wider than 256 bits was read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_JsonReader(benchmark::State& state) {
  const zelk::proto::Json text(Digits(state.range(0)));
  for (auto _ : state) {
    zelk::proto::BigIntField v;
    auto st = zelk::proto::ReadJsonBigInt(text, "amount", v);
    benchmark::DoNotOptimize(st);
    if (st.has_value()) state.SkipWithError("a text wider than 256 bits was read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_UnboundedParseReference(benchmark::State& state) {
  const std::string text = Digits(state.range(0));
  for (auto _ : state) {
    auto v = zelk::core::ParseIntegerLiteral(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_WireReader)
    ->RangeMultiplier(16)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonReader)
    ->RangeMultiplier(16)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnboundedParseReference)
    ->RangeMultiplier(16)
    ->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
