// Requests per second of PostJSON against the development node over one reused connection, and
// the cost of a call that needs a fresh TLS handshake.
#include <benchmark/benchmark.h>

#include <memory>

#include "compat/platform/transport/platform_client.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/test_pki.h"

namespace {

using namespace pc;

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

  std::unique_ptr<transport::PlatformClient> Client() {
    transport::PlatformClientOptions o;
    auto tls = pki::BuildTLSConfig(sources);
    o.tls = [tls] { return tls; };
    o.sanitize = [](std::string_view) { return std::string(); };
    return std::make_unique<transport::PlatformClient>(std::move(o));
  }
};

Env& TheEnv() {
  static Env* env = new Env();
  return *env;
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
BENCHMARK(BM_PostJSONReusedConnection)->UseRealTime();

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
BENCHMARK(BM_PostJSONFreshHandshake)->UseRealTime();

}  // namespace
