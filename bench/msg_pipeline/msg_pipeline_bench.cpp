// Incoming text messages through decryption, conversion to the engine record, decoding and the
// stored row's content form: the per-message work of the inbound pipeline before the store.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pkg/converter/converter.h"
#include "pkg/msgcrypt/msgcrypt.h"

namespace {

using pc::protocol::sdkws::MsgData;

// Also the multiplier for the item count, so changing it alters the reported totals correctly but
// leaves the 1000 in the benchmark names stale.
constexpr int kBatch = 1000;

// The secret source is set before the first encryption.
std::vector<MsgData> EncryptedBatch() {
  pc::msgcrypt::SetMsgSecretSource([] { return std::string("bench-deployment-secret-0123456789abcdef"); });
  std::vector<MsgData> batch(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    MsgData& m = batch[i];
    m.ClientMsgID = "cmid-" + std::to_string(i);
    m.ServerMsgID = "smid-" + std::to_string(i);
    // Senders repeat in a cycle of seven: messages 0 and 7 both come from user-0.
    m.SendID = "user-" + std::to_string(i % 7);
    m.RecvID = "self";
    m.SessionType = 100;
    m.MsgFrom = 100;
    m.ContentType = 101;
    m.Content = R"({"text":"message number )" + std::to_string(i) + R"( with a little more text to be typical"})";
    m.TSeq = 1000 + i;
    m.UiSeq = 1000 + i;
    m.SendTime = 1700000000000 + i;
    m.CreateTime = m.SendTime - 5;
    m.Status = 2;
    m.AttachedInfo = "null";
    m.SpaceId = "main";
    // A non-empty result is an error. There is no benchmark state here to report it to, so the
    // process stops rather than measure a partly encrypted batch.
    if (auto err = pc::msgcrypt::EncryptMsgData(&m, "")) std::abort();
  }
  return batch;
}

void BM_DecryptConvertEncode1000Texts(benchmark::State& state) {
  // Built once, outside the loop, so encryption is never timed.
  const std::vector<MsgData> encrypted = EncryptedBatch();
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MsgData> batch = encrypted;  // decryption works in place
    state.ResumeTiming();
    for (MsgData& wire : batch) {
      auto msg = pc::converter::MsgDataToMsgStruct(wire, "");
      // The skip ends the outer loop at its next check; the rest of this batch still runs.
      if (pc::converter::PopulateMsgStructByContentType(msg)) state.SkipWithError("decode failed");
      auto row = pc::converter::MsgStructToLocalChatLog(msg);
      bytes += row.Content.size();
      benchmark::DoNotOptimize(row);
    }
  }
  // Ten iterations count as 10,000 items, so the rate reads as messages per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  benchmark::DoNotOptimize(bytes);
}
// One millisecond per iteration equals one microsecond per message.
BENCHMARK(BM_DecryptConvertEncode1000Texts)->Unit(benchmark::kMillisecond);

// Uses the same input as the full path, so the two times can be compared to see what decryption
// alone costs.
void BM_DecryptOnly1000Texts(benchmark::State& state) {
  const std::vector<MsgData> encrypted = EncryptedBatch();
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs encrypted input again, and the copy is made while the clock is paused.
    std::vector<MsgData> batch = encrypted;
    state.ResumeTiming();
    for (MsgData& wire : batch) {
      if (pc::msgcrypt::DecryptMsgData(&wire, "")) state.SkipWithError("decrypt failed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_DecryptOnly1000Texts)->Unit(benchmark::kMillisecond);

}  // namespace
