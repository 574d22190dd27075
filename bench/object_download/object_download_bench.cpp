// One object of N MiB (--mib, 100) in parts of 5 MiB, seeded in the development node's object store
// as wire parts whose heads the benchmark encrypted, downloaded through the catalog download (detail,
// catalog kept with a stored message, each part streamed with its head decrypted into the part
// staging directory, the checked join into a staging file), beside the floor: the same wire parts
// fetched by plain libcurl GETs on one kept connection over the same TLS into one file, with no
// decryption, catalog or join. Both report MB/s and the growth of the peak resident memory over the
// case (the high-water mark is reset before each case). Each iteration starts from no part files and
// no stored catalog. The library copies its log lines to standard output: run with > /dev/null,
// figures on stderr.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/floor_report.h"
#include "common/own_flags.h"
#include "common/peak_memory.h"
#include "common/signed_in_engine.h"
#include "compat/pki/deploy_settings.h"
#include "compat/pki/tls_config.h"
#include "engine_fake.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/object_download/object_download.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/db/database.h"
#include "pkg/filecrypt/filecrypt.h"
#include "real_engine_core.h"
#include "tools/devnode/object_store.h"

namespace {

namespace fs = std::filesystem;
namespace fod = pc::api_impl::file_object_download;
constexpr int64_t kPart = 5'242'880;
constexpr const char* kObjectId = "bench-object";

int64_t g_mib = 100;

using pc_bench::Fail;

using pc_bench::ResetPeak;
using pc_bench::StatusKiB;

// A signed-in instance over the development node, a stored message and the seeded object.
class World : public pc_bench::BenchCoreEnv {
 public:
  static World& Get() { return pc_bench::TheWorld<World>(); }

  std::string error;
  pc::testing::RealEngineCore real;
  pc::vymodel::Message msg;
  int64_t size = 0;
  std::vector<std::string> urls;  // the parts' public addresses, for the floor

  std::string Dest() const { return (base_ / "staging-dest.bin").string(); }

 private:
  friend World& pc_bench::TheWorld<World>();
  std::string Start() {
    // In place before the engine starts: its store reads the bound space, the media store its folder.
    const auto hooks = [this] {
      pc::db::SetBoundSpaceResolver([](pc::db::Ctx ctx) { return pc::ccontext::BoundSpaceId(ctx); });
      pc::api_impl::media_cas::testing_hooks::SetSharedDirSource([dir = (base_ / "shared").string()] { return dir; });
    };
    if (std::string err = pc_bench::SignInBenchEngine(*this, real, hooks); !err.empty()) return err;
    if (std::string err = StoreMessage(); !err.empty()) return err;
    return SeedObject();
  }

  std::string StoreMessage() {
    auto db = pc::api_impl::engine_runtime::engineDB(*real.inst);
    if (!db) return "no database";
    const auto ctx = pc::ccontext::WithBoundSpaceId(
        pc::ccontext::WithOperationID(pc::ccontext::Context::Background(), "bench"), "main");
    pc::model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvType = 1;
    row.ConvId = "peer1";
    if (db->InsertConversation(ctx.get(), row)) return "cannot store the conversation";
    pc::model_struct::LocalChatLog m;
    m.ClientMsgID = "bench-msg";
    m.SpaceId = "main";
    m.ConvType = 1;
    m.ConvId = "peer1";
    m.SessionType = 1;
    m.SendID = "acc1";
    m.RecvID = "peer1";
    m.ContentType = 101;
    m.Content = R"({"text":"x"})";
    m.Status = 2;
    m.Seq = 1;
    m.SendTime = 1000;
    if (db->InsertMessage(ctx.get(), 1, "peer1", m)) return "cannot store the message";
    msg.msgId = "bench-msg";
    msg.convId = "peer1";
    msg.convType = 1;
    msg.elemType = 6;
    return "";
  }

  std::string SeedObject() {
    size = g_mib * 1024 * 1024;
    std::vector<pc::devnode::ObjectStore::SeedPart> parts;
    uint32_t x = 12345;
    for (int64_t off = 0, i = 0; off < size; off += kPart, ++i) {
      std::string plain(static_cast<size_t>(std::min(kPart, size - off)), '\0');
      for (auto& c : plain) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      auto wire = pc::filecrypt::EncryptPartPrefix(plain, pc::devnode::ObjectStore::kProviderId,
                                                   std::string(kObjectId) + "/" + std::to_string(i));
      if (!wire) return "cannot encrypt a part";
      parts.push_back({off, static_cast<int64_t>(plain.size()), std::move(*wire)});
      urls.push_back(real.node.objects().url() + "/p/" + kObjectId + "/" + std::to_string(i));
    }
    real.node.objects().SeedObject(kObjectId, size, parts);
    return "";
  }
};

void BM_Download_Flow(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  pc::ccontext::NotifySpaceBinding space("main");
  auto* inst = w.real.inst.get();
  const auto ident = pc::api_impl::msg_progress::msgProgressIdentFromMessage(&w.msg, 0);
  ResetPeak();
  const int64_t before = StatusKiB("VmRSS");
  for (auto _ : state) {
    state.PauseTiming();
    pc::api_impl::media_cas::removeMediaPartStaging(kObjectId);
    (void)pc::api_impl::msg_chunk_local_ex::clearDownloadChunkSession(inst, "bench", w.msg, kObjectId);
    fs::remove(w.Dest());
    state.ResumeTiming();
    auto err = fod::downloadObjectToFile(pc::api_impl::guard::instCtx(inst, "bench"), "bench", kObjectId, w.Dest(),
                                         "bench-msg_6_0", 0, inst, &w.msg, ident);
    if (err) return Fail(state, "download: " + pc::errs::Text(err));
  }
  std::error_code ec;
  if (static_cast<int64_t>(fs::file_size(w.Dest(), ec)) != w.size) return Fail(state, "joined file of another size");
  state.SetBytesProcessed(state.iterations() * w.size);
  state.counters["peak_growth_MiB"] = static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0;
}

size_t WriteToFile(char* data, size_t size, size_t n, void* user) {
  return std::fwrite(data, 1, size * n, static_cast<FILE*>(user));
}

void BM_Download_CurlFloor(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  const auto ca = pc::pki::FindDeploymentFile(pc::pki::kServerCAFile);
  if (!ca) return Fail(state, "no development CA");
  CURL* c = curl_easy_init();
  curl_blob blob{const_cast<char*>(ca->data()), ca->size(), CURL_BLOB_COPY};
  const std::string out = w.Dest() + ".floor";
  ResetPeak();
  const int64_t before = StatusKiB("VmRSS");
  for (auto _ : state) {
    FILE* f = std::fopen(out.c_str(), "wb");
    for (const auto& url : w.urls) {
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteToFile);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 32L * 1024);
      long status = 0;
      if (curl_easy_perform(c) != CURLE_OK || (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
        std::fclose(f);
        curl_easy_cleanup(c);
        return Fail(state, "floor GET failed");
      }
    }
    std::fclose(f);
  }
  curl_easy_cleanup(c);
  state.SetBytesProcessed(state.iterations() * w.size);
  state.counters["peak_growth_MiB"] = static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0;
}

BENCHMARK(BM_Download_Flow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Download_CurlFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Own flags first; the rest go to Google Benchmark.
int main(int argc, char** argv) {
  pc_bench::TakeInt64Flags(argc, argv, {{"--mib=", &g_mib, 1}});
  const std::string label = "download " + std::to_string(g_mib) + " MiB";
  const pc_bench::FloorPair pair{label, "BM_Download_Flow/real_time", "BM_Download_CurlFloor/real_time"};
  return pc_bench::RunWithFloors(argc, argv, {pair}, stderr);
}
