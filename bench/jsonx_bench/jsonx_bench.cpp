/*
 * Times JSON writing and reading of one fixed chat message separately; the read benchmark parses
 * text that the writer produced once before its loop.
 */
#include <benchmark/benchmark.h>

#include "compat/vymodel/vymodel.h"

namespace {

pc::vymodel::Message Sample() {
  pc::vymodel::Message m;
  m.msgId = "m-0123456789";
  m.nodeId = "node-1";
  m.spaceId = "main";
  m.convId = "g-42";
  m.convType = 101;
  m.timestamp = 1700000000000;
  m.sender = "u-1";
  m.tSeq = 1234567;
  m.uiSeq = 1234560;
  m.status = 2;
  m.elemType = 101;
  // The emplace must come first, since the next line reaches into textElem; the trailing bytes are
  // one four-byte UTF-8 character.
  m.textElem.emplace().text = "hello <world> & friends \xF0\x9F\x98\x80";
  m.textElem->actions.items.push_back({0, 5, 2, {{"url", "https://example.com"}}});
  m.senderAvatar = {"o1", "p1", "k1"};
  return m;
}

void BM_WriteMessage(benchmark::State& state) {
  auto m = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(pc::jsonx::Write(m));
}
BENCHMARK(BM_WriteMessage);

void BM_ReadMessage(benchmark::State& state) {
  std::string text = pc::jsonx::Write(Sample());
  for (auto _ : state) {
    // A fresh message each pass keeps earlier fields from carrying over, so its construction and
    // destruction are timed too.
    pc::vymodel::Message m;
    benchmark::DoNotOptimize(pc::jsonx::Read(text, m));
  }
}
BENCHMARK(BM_ReadMessage);

}  // namespace
