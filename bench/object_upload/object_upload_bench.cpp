// One file of N MiB (--mib, 100) through the object upload flow (plan with the file and part MD5s,
// prepare, parts with their head encrypted, parts complete, detail) to the development node's object
// store, beside the floor: the same prescribed work in plain code (the file's and every part's MD5 in
// one read with OpenSSL, each part's first 1024 bytes encrypted with AES-CBC under a key and IV derived
// with SHA-256 and MD5 as the flow derives them), the parts sent by plain libcurl PUTs on one kept
// connection over the same TLS to addresses signed without the platform's three calls. Both report
// MB/s and the growth of the peak resident memory over the case (the high-water mark is reset before
// each case). Each iteration changes the file's first bytes, so the store never finds it stored.
// The library copies its log lines to standard output: run with > /dev/null, figures on stderr.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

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
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/media/chunk_upload/part_plan.h"
#include "export/api_impl/media/chunk_upload/upload_flow.h"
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

// The file's MD5 and each part's, in one read.
std::vector<std::string> FloorMd5s(const std::string& path, int64_t size) {
  auto hex = [](EVP_MD_CTX* c) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(c, d, &n);
    char out[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned i = 0; i < n; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return std::string(out, 2 * n);
  };
  EVP_MD_CTX* whole = EVP_MD_CTX_new();
  EVP_MD_CTX* part = EVP_MD_CTX_new();
  EVP_DigestInit_ex(whole, EVP_md5(), nullptr);
  EVP_DigestInit_ex(part, EVP_md5(), nullptr);
  std::vector<std::string> md5s;
  std::vector<char> buf(256 * 1024);
  FILE* f = std::fopen(path.c_str(), "rb");
  int64_t inPart = 0;
  for (size_t got; f && (got = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
    EVP_DigestUpdate(whole, buf.data(), got);
    for (size_t at = 0; at < got;) {
      const size_t take = static_cast<size_t>(std::min<int64_t>(kPart - inPart, static_cast<int64_t>(got - at)));
      EVP_DigestUpdate(part, buf.data() + at, take);
      at += take;
      inPart += static_cast<int64_t>(take);
      if (inPart == kPart) {
        md5s.push_back(hex(part));
        EVP_DigestInit_ex(part, EVP_md5(), nullptr);
        inPart = 0;
      }
    }
  }
  if (f) std::fclose(f);
  if (inPart > 0 || size == 0) md5s.push_back(hex(part));
  md5s.push_back(hex(whole));  // last: the file's
  EVP_MD_CTX_free(whole);
  EVP_MD_CTX_free(part);
  return md5s;
}

// A part's wire head: its first (up to) 1024 plain bytes encrypted with AES-256-CBC and PKCS#7, the
// key the SHA-256 and the IV the MD5 of "<file key>|<provider>|<object key>".
std::string FloorHead(FILE* f, int64_t plain, const std::string& provider, const std::string& objectKey) {
  const std::string material = "bench-file-key|" + provider + "|" + objectKey;
  unsigned char key[SHA256_DIGEST_LENGTH];
  unsigned char iv[EVP_MAX_MD_SIZE];
  unsigned ivLen = 0;
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), key);
  EVP_Digest(material.data(), material.size(), iv, &ivLen, EVP_md5(), nullptr);
  unsigned char in[1024];
  const int n = static_cast<int>(std::fread(in, 1, static_cast<size_t>(std::min<int64_t>(plain, 1024)), f));
  std::string out(static_cast<size_t>(n) + 16, '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, in, n);
  EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

// The encrypted head, then the plain rest read from the file.
struct PartSource {
  FILE* file = nullptr;
  std::string head;
  size_t headSent = 0;
  int64_t plainLeft = 0;
};

size_t ReadPart(char* buf, size_t size, size_t n, void* user) {
  auto* s = static_cast<PartSource*>(user);
  const size_t room = size * n;
  if (s->headSent < s->head.size()) {
    const size_t take = std::min(room, s->head.size() - s->headSent);
    std::memcpy(buf, s->head.data() + s->headSent, take);
    s->headSent += take;
    return take;
  }
  if (s->plainLeft <= 0) return 0;
  const size_t got = std::fread(buf, 1, static_cast<size_t>(std::min<int64_t>(s->plainLeft, room)), s->file);
  s->plainLeft -= static_cast<int64_t>(got);
  return got == 0 ? CURL_READFUNC_ABORT : got;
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
    state.ResumeTiming();
    const std::vector<std::string> md5s = FloorMd5s(w.path, w.size);
    state.PauseTiming();
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (int64_t off = 0, i = 0; off < w.size; off += kPart, ++i) {
      parts.push_back({{"partIndex", i}, {"partOffset", off},
                       {"partSize", pc::devnode::ObjectWireSize(std::min(kPart, w.size - off))},
                       {"partMd5", md5s[static_cast<size_t>(i)]}});
    }
    const nlohmann::ordered_json body{{"originObjectName", "upload.bin"}, {"originObjectExt", "bin"},
                                      {"originTotalSize", w.size}, {"originContentMd5", md5s.back()},
                                      {"providerId", "dev-store"}, {"endpointType", ""}, {"parts", parts}};
    const auto answer = nlohmann::json::parse(store.Prepare(body).body)["data"]["parts"];
    state.ResumeTiming();
    FILE* f = std::fopen(w.path.c_str(), "rb");
    for (const auto& p : answer) {
      const int64_t off = p["partOffset"].get<int64_t>();
      const int64_t plain = std::min(kPart, w.size - off);
      ::fseeko(f, static_cast<off_t>(off), SEEK_SET);
      PartSource src{f, FloorHead(f, plain, "dev-store", p.value("objectKey", "")), 0, plain - std::min<int64_t>(plain, 1024)};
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
