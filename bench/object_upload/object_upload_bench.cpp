// One file of N MiB (--mib, 100) through the object upload flow (plan with the file and part MD5s,
// prepare, parts with their head encrypted, parts complete, detail) to the development node's object
// store, beside the floor: the same parts, addresses signed beforehand, sent by plain libcurl PUTs on
// one kept connection over the same TLS, read from the file with no hashing or encryption. Both report
// MB/s and the growth of the peak resident memory over the case (the high-water mark is reset before
// each case). Each iteration changes the file's first bytes, so the store never finds it stored.
// The library copies its log lines to standard output: run with > /dev/null, figures on stderr.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/floor_report.h"
#include "common/own_flags.h"
#include "common/peak_memory.h"
#include "common/signed_in_engine.h"
#include "compat/pki/deploy_settings.h"
#include "compat/pki/tls_config.h"
#include "engine_fake.h"
#include "export/api_impl/engine_runtime/ombrix_runtime.h"
#include "export/api_impl/file_chunk_upload/part_plan.h"
#include "export/api_impl/file_chunk_upload/upload_flow.h"
#include "export/api_impl/guard/inst_ctx.h"
#include "real_engine_core.h"
#include "tools/devnode/object_store.h"

namespace {

namespace fs = std::filesystem;
namespace fcu = pc::api_impl::file_chunk_upload;
constexpr int64_t kPart = 5'242'880;

int64_t g_mib = 100;
int64_t g_round = 0;

using pc_bench::Fail;

using pc_bench::ResetPeak;
using pc_bench::StatusKiB;

// A signed-in instance over the development node and the file to send.
class World : public pc_bench::BenchCoreEnv {
 public:
  static World& Get() { return pc_bench::TheWorld<World>(); }

  std::string error;
  pc::testing::RealEngineCore real;
  std::string path;
  int64_t size = 0;

  // A new first eight bytes, so the store sees another object.
  void Touch() {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const int64_t round = ++g_round;
    f.write(reinterpret_cast<const char*>(&round), sizeof round);
  }

 private:
  friend World& pc_bench::TheWorld<World>();
  std::string Start() {
    if (std::string err = pc_bench::SignInBenchEngine(*this, real); !err.empty()) return err;
    path = (base_ / "upload.bin").string();
    size = g_mib * 1024 * 1024;
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    for (int64_t i = 0; i < g_mib; ++i) {
      for (auto& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return out ? "" : "cannot write the file";
  }
};

void BM_Upload_Flow(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  ResetPeak();
  const int64_t before = StatusKiB("VmRSS");
  for (auto _ : state) {
    state.PauseTiming();
    w.Touch();
    state.ResumeTiming();
    fcu::ObjectUploadRequest req;
    req.ctx = pc::api_impl::guard::instCtx(w.real.inst.get(), "bench");
    req.inst = w.real.inst.get();
    req.tId = "bench";
    req.path = w.path;
    req.size = w.size;
    req.plan = &fcu::buildObjectPartPlan;
    auto up = fcu::uploadViaObjectFlow(req, false);
    if (!up) return Fail(state, "upload: " + pc::errs::Text(up.error()));
  }
  state.SetBytesProcessed(state.iterations() * w.size);
  state.counters["peak_growth_MiB"] = static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0;
}

struct PartSource {
  FILE* file = nullptr;
  int64_t plainLeft = 0;
  int64_t padLeft = 0;  // the 16 bytes an encrypted head adds, so the length is the declared one
};

size_t ReadPart(char* buf, size_t size, size_t n, void* user) {
  auto* s = static_cast<PartSource*>(user);
  const size_t room = size * n;
  if (s->plainLeft > 0) {
    const size_t got = std::fread(buf, 1, static_cast<size_t>(std::min<int64_t>(s->plainLeft, room)), s->file);
    s->plainLeft -= static_cast<int64_t>(got);
    return got == 0 ? CURL_READFUNC_ABORT : got;
  }
  const size_t pad = static_cast<size_t>(std::min<int64_t>(s->padLeft, room));
  std::memset(buf, 0, pad);
  s->padLeft -= static_cast<int64_t>(pad);
  return pad;
}
size_t DropBody(char*, size_t size, size_t n, void*) { return size * n; }

void BM_Upload_CurlFloor(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  auto& store = w.real.node.objects();
  const auto ca = pc::pki::FindDeploymentFile(pc::pki::kServerCAFile);
  if (!ca) return Fail(state, "no development CA");
  CURL* c = curl_easy_init();
  curl_blob blob{const_cast<char*>(ca->data()), ca->size(), CURL_BLOB_COPY};
  // No wait for a "100 Continue" before each body.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  ResetPeak();
  const int64_t before = StatusKiB("VmRSS");
  for (auto _ : state) {
    state.PauseTiming();
    w.Touch();
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (int64_t off = 0, i = 0; off < w.size; off += kPart, ++i) {
      parts.push_back({{"partIndex", i}, {"partOffset", off},
                       {"partSize", pc::devnode::ObjectWireSize(std::min(kPart, w.size - off))}, {"partMd5", "-"}});
    }
    const nlohmann::ordered_json body{{"originObjectName", "upload.bin"}, {"originObjectExt", "bin"},
                                      {"originTotalSize", w.size}, {"originContentMd5", "r" + std::to_string(g_round)},
                                      {"providerId", "dev-store"}, {"endpointType", ""}, {"parts", parts}};
    const auto answer = nlohmann::json::parse(store.Prepare(body).body)["data"]["parts"];
    state.ResumeTiming();
    FILE* f = std::fopen(w.path.c_str(), "rb");
    for (const auto& p : answer) {
      const int64_t off = p["partOffset"].get<int64_t>();
      const int64_t plain = std::min(kPart, w.size - off);
      PartSource src{f, plain, pc::devnode::ObjectWireSize(plain) - plain};
      ::fseeko(f, static_cast<off_t>(off), SEEK_SET);
      const std::string url = p["uploadUrl"];
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(pc::devnode::ObjectWireSize(plain)));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadPart);
      curl_easy_setopt(c, CURLOPT_READDATA, &src);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DropBody);
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 32L * 1024);
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
      long status = 0;
      if (curl_easy_perform(c) != CURLE_OK || (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
        std::fclose(f);
        curl_easy_cleanup(c);
        curl_slist_free_all(headers);
        return Fail(state, "floor PUT failed");
      }
    }
    std::fclose(f);
  }
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  state.SetBytesProcessed(state.iterations() * w.size);
  state.counters["peak_growth_MiB"] = static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0;
}

BENCHMARK(BM_Upload_Flow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload_CurlFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Own flags first; the rest go to Google Benchmark.
int main(int argc, char** argv) {
  pc_bench::TakeInt64Flags(argc, argv, {{"--mib=", &g_mib, 1}});
  const std::string label = "upload " + std::to_string(g_mib) + " MiB";
  const pc_bench::FloorPair pair{label, "BM_Upload_Flow/real_time", "BM_Upload_CurlFloor/real_time"};
  return pc_bench::RunWithFloors(argc, argv, {pair}, stderr);
}
