// The conversations table at 10,000 rows: the first page of the list, the unread totals per space
// and one lookup by unique conversation identifier.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "pkg/constant/constant.h"
#include "pkg/db/database.h"

namespace {

using pc::db::DataBase;
using pc::model_struct::LocalConversation;

constexpr int kConversations = 10000;
constexpr int kSpaces = 10;

struct ConvFixture {
  std::shared_ptr<DataBase> db;
  std::string lastUniqueId;  // a row near the end of the space

  static ConvFixture& Get() {
    static ConvFixture f = [] {
      ConvFixture f;
      auto dir = std::filesystem::temp_directory_path() / ("pc_store_bench_" + std::to_string(::getpid())) / "conv";
      std::filesystem::remove_all(dir);
      auto [db, err] = pc::db::NewDataBase(nullptr, "me", dir.string(), 3);
      if (err) {
        std::fprintf(stderr, "open failed: %s\n", pc::errs::Text(err).c_str());
        std::exit(1);
      }
      f.db = db;
      std::vector<LocalConversation> rows;
      rows.reserve(kConversations);
      for (int i = 0; i < kConversations; ++i) {
        LocalConversation c;
        c.SpaceId = "main";  // the listed space holds every row; the totals span the others too
        c.ConvId = "peer-" + std::to_string(i);
        c.ConvType = i % 3 ? 100 : 101;
        c.ShowName = "Conversation " + std::to_string(i);
        c.LastMsgSendTime = 1700000000000 + (i * 7919) % kConversations;
        c.IsPinned = i % 97 == 0 ? 1 : 0;
        c.MaxUiSeq = 100 + i % 50;
        c.ReadUiSeq = 100;
        c.RecvOpt = i % 11 == 0 ? 2 : 0;
        rows.push_back(std::move(c));
      }
      for (int i = 0; i < kConversations; i += 3) {  // a third of them again in the other spaces
        auto c = rows[i];
        c.SpaceId = "space-" + std::to_string(i % kSpaces);
        rows.push_back(std::move(c));
      }
      if (auto e = f.db->BatchInsertConversationList(nullptr, rows)) {
        std::fprintf(stderr, "insert failed: %s\n", pc::errs::Text(e).c_str());
        std::exit(1);
      }
      f.lastUniqueId = pc::constant::ConvUniqueId("main", "me", "peer-9998", 100);
      return f;
    }();
    return f;
  }
};

void BM_ConvList_First20(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto rows = f.db->GetConversationListSplitDB(nullptr, 0, 20);
    if (!rows || rows->size() != 20) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_ConvUnreadBySpace(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto sums = f.db->SumCountableUnreadBySpace(nullptr);
    if (!sums || sums->size() != kSpaces + 1) state.SkipWithError("sum failed");
    benchmark::DoNotOptimize(sums);
  }
}

void BM_ConvByUniqueId(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto row = f.db->GetConversationByUniqueId(nullptr, f.lastUniqueId);
    if (!row || row->ConvId != "peer-9998") state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(row);
  }
}

BENCHMARK(BM_ConvList_First20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvUnreadBySpace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvByUniqueId)->Unit(benchmark::kMicrosecond);

}  // namespace
