// Host calls per second through the boundary: a synchronous export and an asynchronous one whose
// operation answers at once, from 1 and 8 host threads. The entry points are called directly, as
// the host does after dlsym.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ParlovaCore.h"
#include "export/api_intf/default_core.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/pc_impl/active_core.h"
#include "vylog/vylog.h"

namespace {

class TrivialCore final : public pc::api_intf::DefaultCore {
 public:
  void MsgSend(const std::string&, const std::string& opId, pc::api_intf::RltCallbackPtr callback) override {
    pc::api_model::DealRltCallback(opId, callback, std::string("ok"), nullptr);
  }
  std::string MsgCreateTextSync(const std::string&, const std::string&) override { return "{\"ok\":true}"; }
};

pc::pc_impl::ActiveCore Active() {
  static auto core = std::make_shared<TrivialCore>();
  return {core, "0xbe7c4"};
}

const char* kCtx = R"({"corePtr":"0xbe7c4","tId":"bench"})";
const char* kParams = R"({"convId":"c1","text":"hello","password":"x"})";

void Drop(void*, char* text) { std::free(text); }

void Setup(const benchmark::State&) { pc::pc_impl::SetActiveCoreSource(&Active); }

void BM_SyncExport(benchmark::State& state) {
  for (auto _ : state) {
    char* out = MsgCreateTextSync(kParams, kCtx);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncExport)->Setup(Setup)->Threads(1)->Threads(8)->UseRealTime();

void BM_AsyncExport(benchmark::State& state) {
  for (auto _ : state) {
    char* out = MsgSend(kParams, kCtx, &Drop, nullptr);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncExport)->Setup(Setup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
