// Frame encode/decode beside a floor of plain zlib on the same bytes, with its streams reused the
// way the codec reuses its pooled ones. Each row shows the codec, the floor and their ratio per
// call; the floor writes into a buffer made once, so the ratio also carries the codec's buffers.
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "internal/interaction/gzip_compressor.h"
#include "internal/interaction/self_describing.h"
#include "internal/interaction/ws_frame.h"
#include "tools/frame_server/server_frame.h"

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

// zlib with one deflate and one inflate stream kept across calls, gzip wrapper, default level.
class ZlibFloor {
 public:
  explicit ZlibFloor(std::string raw) : raw_(std::move(raw)) {
    deflateInit2(&def_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    inflateInit2(&inf_, MAX_WBITS + 16);
    gz_.resize(deflateBound(&def_, raw_.size()) + 32);
    gz_.resize(Deflate());
    out_.resize(raw_.size());
  }
  ~ZlibFloor() {
    deflateEnd(&def_);
    inflateEnd(&inf_);
  }

  size_t Deflate() {
    deflateReset(&def_);
    def_.next_in = reinterpret_cast<Bytef*>(raw_.data());
    def_.avail_in = static_cast<uInt>(raw_.size());
    def_.next_out = reinterpret_cast<Bytef*>(gz_.data());
    def_.avail_out = static_cast<uInt>(gz_.size());
    deflate(&def_, Z_FINISH);
    return def_.total_out;
  }
  size_t Inflate() {
    inflateReset(&inf_);
    inf_.next_in = reinterpret_cast<Bytef*>(gz_.data());
    inf_.avail_in = static_cast<uInt>(gz_.size());
    inf_.next_out = reinterpret_cast<Bytef*>(out_.data());
    inf_.avail_out = static_cast<uInt>(out_.size());
    inflate(&inf_, Z_FINISH);
    return inf_.total_out;
  }

 private:
  std::string raw_, gz_, out_;
  z_stream def_{}, inf_{};
};

// Runs `codec` in the measured loop, then `floor` as many times, and reports both per call.
template <class Codec, class Floor>
void SideBySide(benchmark::State& state, Codec codec, Floor floor) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(codec());
  const auto t1 = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) benchmark::DoNotOptimize(floor());
  const auto t2 = Clock::now();
  const double n = static_cast<double>(state.iterations());
  const double codec_us = std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
  const double floor_us = std::chrono::duration<double, std::micro>(t2 - t1).count() / n;
  state.counters["codec_us"] = codec_us;
  state.counters["floor_us"] = floor_us;
  state.counters["codec/floor"] = codec_us / floor_us;
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeSendFrame(benchmark::State& state) {
  GeneralWsReq req = SendRequest();
  ZlibFloor floor(StreamEncoder().Encode(req));
  SideBySide(state, [&] { return EncodeRequestFrame(req); }, [&] { return floor.Deflate(); });
}
BENCHMARK(BM_EncodeSendFrame);

void BM_DecodePushFrame(benchmark::State& state) {
  auto frame = EncodeResponseFrame(Push100());
  ZlibFloor floor(EncodeResponseStream(Push100()));
  SideBySide(state, [&] { return DecodeResponseFrame(*frame); }, [&] { return floor.Inflate(); });
}
BENCHMARK(BM_DecodePushFrame);

void BM_EncodePushFrame(benchmark::State& state) {
  GeneralWsResp push = Push100();
  ZlibFloor floor(EncodeResponseStream(push));
  SideBySide(state, [&] { return EncodeResponseFrame(push); }, [&] { return floor.Deflate(); });
}
BENCHMARK(BM_EncodePushFrame);

// A few kilobytes of gzip inflating to 16.7 MB: one record description announcing millions of
// one-byte field entries. Measures how quickly such a frame is refused, inflation included.
std::string CraftedFrame() {
  constexpr uint64_t kEntries = 0xFF0000;
  std::string body;
  AppendInt(body, -64);
  AppendUint(body, 3);
  AppendUint(body, 1);
  AppendUint(body, 1);
  AppendUint(body, 1);
  body += 'R';
  AppendUint(body, 0);
  AppendUint(body, 1);
  AppendUint(body, kEntries);
  body.append(kEntries, '\0');
  AppendUint(body, 0);
  AppendUint(body, 0);
  std::string stream;
  AppendUint(stream, body.size());
  stream += body;
  return *GzipCompressor().Compress(stream);
}

void BM_RefuseCraftedFrame(benchmark::State& state) {
  const std::string frame = CraftedFrame();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeResponseFrame(frame));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_RefuseCraftedFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pc::interaction
