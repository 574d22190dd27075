// Requests per second of PostJSON against the development node over one reused connection, as
// shipped (bodies sanitised for the log lines, written at the configured level to the hourly file),
// beside its floor: the same request with libcurl alone on one reused handle, the body encoded and
// the answer decoded with the same JSON library. Also the cost of a call that needs a fresh TLS
// handshake.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/floor_report.h"
#include "compat/platform/transport/platform_client.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/test_pki.h"
#include "vylog/hooks.h"
#include "vylog/vylog.h"

namespace {

using namespace pc;
namespace fs = std::filesystem;

struct Env {
  devnode::TestPki pki;
  std::unique_ptr<devnode::Listener> node;
  pki::TLSSources sources;

  Env() {
    pki = *devnode::TestPki::Load();
    devnode::ListenerConfig cfg;
    cfg.server_cert_pem = pki.server_cert_pem;
    cfg.server_key_pem = pki.server_key_pem;
    cfg.client_ca_pem = pki.ca_pem;
    node = std::make_unique<devnode::Listener>(cfg);
    node->Start();
    node->routes().Script("POST", "/bench", {.body = R"({"code":0,"data":{"ok":true}})"});
    auto p = pki;
    sources.read_file = [p](std::string_view path) -> std::optional<std::string> {
      if (path == pki::kServerCAFile) return p.ca_pem;
      if (path == pki::kClientCertFile) return p.client_cert_pem;
      if (path == pki::kClientKeyFile) return p.client_key_pem;
      return std::nullopt;
    };
    sources.getenv = [](std::string_view) { return std::string(); };
  }

  // The client as shipped: its own body sanitiser.
  std::unique_ptr<transport::PlatformClient> Client() {
    transport::PlatformClientOptions o;
    auto tls = pki::BuildTLSConfig(sources);
    o.tls = [tls] { return tls; };
    return std::make_unique<transport::PlatformClient>(std::move(o));
  }
};

Env& TheEnv() {
  static Env* env = new Env();
  return *env;
}

fs::path LogDir() { return fs::temp_directory_path() / ("pc_transport_bench_" + std::to_string(::getpid())); }

// log:0 lines off (warn and above only: no request is logged), log:1 every level, as configured.
void Setup(const benchmark::State& state) {
  std::error_code ec;
  fs::remove_all(LogDir(), ec);
  auto hook = vylog::NewFileRotateHook(LogDir().string(), std::chrono::hours(0), std::chrono::hours(0),
                                       (LogDir() / "main.log").string(), "", {});
  if (!hook) std::abort();
  vylog::Init(state.range(0) == 0 ? vylog::Level::Warn : vylog::Level::Trace, "ParlovaCore", nullptr, {*hook});
}

void Teardown(const benchmark::State&) {
  vylog::ResetToDefault();
  std::error_code ec;
  fs::remove_all(LogDir(), ec);
}

void BM_PostJSONReusedConnection(benchmark::State& state) {
  auto& env = TheEnv();
  auto client = env.Client();
  const nlohmann::json body = {{"convId", "c1"}, {"spaceId", "main"}};
  for (auto _ : state) {
    auto r = client->PostJSON({}, env.node->url(), "/bench", body);
    if (!r.ok()) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostJSONReusedConnection)->ArgName("log")->DenseRange(0, 1)->Setup(Setup)->Teardown(Teardown)->UseRealTime();

size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void SetBlob(CURL* c, CURLoption opt, const std::string& bytes) {
  curl_blob blob{const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, opt, &blob);
}

// The floor: one easy handle set up once for mutual TLS, the same body and headers, the answer's
// envelope decoded.
void BM_RawCurlReusedConnection(benchmark::State& state) {
  auto& env = TheEnv();
  CURL* c = curl_easy_init();
  std::string answer;
  const std::string url = env.node->url() + "/bench";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  SetBlob(c, CURLOPT_CAINFO_BLOB, env.pki.ca_pem);
  SetBlob(c, CURLOPT_SSLCERT_BLOB, env.pki.client_cert_pem);
  curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
  SetBlob(c, CURLOPT_SSLKEY_BLOB, env.pki.client_key_pem);
  curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const nlohmann::json body = {{"convId", "c1"}, {"spaceId", "main"}};
  for (auto _ : state) {
    const std::string payload = body.dump();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    answer.clear();
    long status = 0;
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("request failed");
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    auto envelope = nlohmann::json::parse(answer, nullptr, false);
    if (status != 200 || envelope.value("code", -1) != 0) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(envelope);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawCurlReusedConnection)->UseRealTime();

void BM_PostJSONFreshHandshake(benchmark::State& state) {
  auto& env = TheEnv();
  auto client = env.Client();
  const nlohmann::json body = {{"convId", "c1"}};
  for (auto _ : state) {
    client->ResetHTTPClient();  // drops connections and TLS sessions: a full handshake each time
    auto r = client->PostJSON({}, env.node->url(), "/bench", body);
    if (!r.ok()) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostJSONFreshHandshake)->ArgName("log")->Arg(0)->Setup(Setup)->Teardown(Teardown)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return pc_bench::RunWithFloors(
      argc, argv,
      {
          {"PostJSON, logged / curl", "BM_PostJSONReusedConnection/log:1/real_time", "BM_RawCurlReusedConnection/real_time"},
          {"PostJSON, log off / curl", "BM_PostJSONReusedConnection/log:0/real_time",
           "BM_RawCurlReusedConnection/real_time"},
      });
}
