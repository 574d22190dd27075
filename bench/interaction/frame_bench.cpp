// Frame encode/decode throughput, beside plain zlib on the same bytes as the floor.
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <random>

#include "internal/interaction/gzip_compressor.h"
#include "internal/interaction/ws_frame.h"

namespace pc::interaction {
namespace {

// Message-like payload: field tags, ids and words, compressible the way real pushes are.
std::string Payload(size_t messages) {
  std::mt19937 rng(7);
  static const char* words[] = {"hello", "meeting", "tomorrow", "ok", "thanks", "see", "file", "the", "at", "10"};
  std::string out;
  for (size_t i = 0; i < messages; ++i) {
    out += "\x0a\x08user" + std::to_string(rng() % 50) + "\x12\x06group1\x1a\x20";
    out += std::to_string(rng()) + std::to_string(rng()) + std::to_string(rng());
    out += "\x22";
    for (int w = 0; w < 20; ++w) {
      out += words[rng() % 10];
      out += ' ';
    }
    out += std::to_string(1700000000000ULL + i);
  }
  return out;
}

GeneralWsReq SendRequest() { return {ReqIdSendMsg, "", "user_1", "op_123456", "user_1_op_abc", "main", Payload(1)}; }
GeneralWsResp Push100() { return {ReqIdPushMsg, 0, "", "", "op_9", "main", Payload(100)}; }

void BM_EncodeSendFrame(benchmark::State& state) {
  GeneralWsReq req = SendRequest();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeRequestFrame(req));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeSendFrame);

void BM_DecodePushFrame(benchmark::State& state) {
  auto frame = EncodeResponseFrame(Push100());
  for (auto _ : state) benchmark::DoNotOptimize(DecodeResponseFrame(*frame));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodePushFrame);

void BM_EncodePushFrame(benchmark::State& state) {
  GeneralWsResp push = Push100();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeResponseFrame(push));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePushFrame);

// Floors: zlib alone on the same uncompressed stream.
void ZlibRoundTrip(benchmark::State& state, const std::string& raw, bool inflate) {
  uLongf cap = compressBound(raw.size());
  std::string gz(cap, '\0');
  compress2(reinterpret_cast<Bytef*>(gz.data()), &cap, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
            Z_DEFAULT_COMPRESSION);
  gz.resize(cap);
  std::string out(raw.size(), '\0');
  for (auto _ : state) {
    if (inflate) {
      uLongf n = out.size();
      uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(gz.data()), gz.size());
      benchmark::DoNotOptimize(n);
    } else {
      uLongf n = cap;
      std::string buf(compressBound(raw.size()), '\0');
      compress2(reinterpret_cast<Bytef*>(buf.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                Z_DEFAULT_COMPRESSION);
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ZlibFloorSendDeflate(benchmark::State& state) {
  ZlibRoundTrip(state, StreamEncoder().Encode(SendRequest()), false);
}
BENCHMARK(BM_ZlibFloorSendDeflate);

void BM_ZlibFloorPushInflate(benchmark::State& state) {
  ZlibRoundTrip(state, StreamEncoder().Encode(Push100()), true);
}
BENCHMARK(BM_ZlibFloorPushInflate);

void BM_ZlibFloorPushDeflate(benchmark::State& state) {
  ZlibRoundTrip(state, StreamEncoder().Encode(Push100()), false);
}
BENCHMARK(BM_ZlibFloorPushDeflate);

}  // namespace
}  // namespace pc::interaction
