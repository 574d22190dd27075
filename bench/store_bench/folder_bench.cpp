// The folder page store at the size of a large account: paging a 5,000-conversation folder from
// anchors beside its floor, the same row-value seek on plain sqlite3 (and beside the four-way OR
// the seek replaced), and replacing such a folder whole.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "folder_entry_row.h"
#include "pkg/db/database.h"

namespace {

using pc::db::DataBase;
using Entry = pc::model_struct::LocalFolderVisibleConvEntry;

constexpr int kFolderSize = 5000;
constexpr int kPageSize = 20;

// The process id in the path keeps two runs at once from sharing files. Whatever lies under the
// name is deleted, so call this before opening a store there, never while one is open. It only
// returns the path and does not create the directory.
std::filesystem::path FolderBenchDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("pc_store_bench_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(d);
  return d;
}

// A tenth pinned, order keys with ties, two conversation types.
std::vector<Entry> FolderEntries(const std::string& folder, int salt) {
  std::vector<Entry> out;
  out.reserve(kFolderSize);
  for (int i = 0; i < kFolderSize; ++i) {
    Entry e;
    e.FolderId = folder;
    e.ConvId = "conv-" + std::to_string(i);
    e.ConvType = i % 7 ? 3 : 1;
    e.IsPinned = i % 10 == 0;
    // 37 shares no factor with 4000, so keys repeat only at a distance of 4000 entries: with salt
    // 0, entries 1 and 4001 both get offset 37. The first 1,000 entries thus tie with the last
    // 1,000, and as 4000 is a multiple of 10, both of a pair are pinned or neither is. Only the
    // conversation id then orders them, which a seek must handle. The salt shifts the offsets.
    e.OrderKey = 1700000000000 + (i * 37 + salt) % 4000;
    e.CalcUnreadCount = i % 5;
    out.push_back(std::move(e));
  }
  return out;
}

// One store for all benchmarks here. Paging reads "f1" and the replace run rewrites "f2", so the
// anchors stay valid whichever benchmark runs first. A failed open or fill ends the process, as no
// run could measure anything.
struct FolderFixture {
  std::shared_ptr<DataBase> db;
  std::vector<Entry> anchors;  // the last entry of every page, in list order
  static FolderFixture& Get() {
    static FolderFixture f = [] {
      FolderFixture f;
      auto [db, err] = pc::db::NewDataBase(nullptr, "me", FolderBenchDir("folder").string(), 3);
      if (err) {
        std::fprintf(stderr, "open failed: %s\n", pc::errs::Text(err).c_str());
        std::exit(1);
      }
      f.db = db;
      for (const char* folder : {"all", "f1", "f2"}) {
        if (auto e = db->ReplaceFolderConvRelationsOnLock(nullptr, folder, FolderEntries(folder, folder[0]))) {
          std::fprintf(stderr, "fill failed: %s\n", pc::errs::Text(e).c_str());
          std::exit(1);
        }
      }
      auto all = db->ListFolderConvRelationsOnLock(nullptr, "f1", 0);
      // Takes entries 19, 39 and so on up to 4979, which makes 249 anchors for 5,000 entries. The
      // bound leaves out the last entry, 4999, because nothing follows it; after 4979 there are
      // still exactly 20. Every page is therefore full, which the size checks in the paging runs
      // depend on.
      for (size_t i = kPageSize - 1; i + kPageSize < all->size(); i += kPageSize) f.anchors.push_back((*all)[i]);
      return f;
    }();
    return f;
  }
};

// One page of 20 after an anchor, the anchors taken in turn from the top of the folder to its end.
void BM_FolderPage_Store(benchmark::State& state) {
  auto& f = FolderFixture::Get();
  size_t at = 0;
  for (auto _ : state) {
    // The modulo starts again at the top of the folder after the last anchor, so a long run
    // spreads evenly over all depths.
    const auto& anchor = f.anchors[at++ % f.anchors.size()];
    auto rows = f.db->ListFolderConvRelationsLaterThanOnLock(nullptr, "f1", anchor, kPageSize);
    if (!rows || rows->size() != kPageSize) state.SkipWithError("paging failed");
    benchmark::DoNotOptimize(rows);
  }
}


// The floor: the store's seek from the anchor, run straight on sqlite3.
void BM_FolderPage_Raw(benchmark::State& state) {
  auto& f = FolderFixture::Get();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(f.db->dbPath().c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  sqlite3_stmt* s = nullptr;
  // The row value compares column by column, as ORDER BY does, and every column descends, so "less
  // than the anchor" means "later in the list". In "f1", whose salt is 102, conv-4001 and conv-1
  // share offset 139; conv-4001 comes first, and a seek from it still finds conv-1 through the id.
  // The columns must keep the same order in both clauses.
  sqlite3_prepare_v3(raw,
                     "SELECT space_id, folder_id, conv_id, conv_type, is_pinned, order_key, calc_unread_count, recv_opt "
                     "FROM local_folder_visible_conv WHERE space_id = ? AND folder_id = ? AND "
                     "(is_pinned, order_key, conv_id, conv_type) < (?, ?, ?, ?) "
                     "ORDER BY is_pinned DESC, order_key DESC, conv_id DESC, conv_type DESC LIMIT ?",
                     -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  size_t at = 0;
  for (auto _ : state) {
    const auto& a = f.anchors[at++ % f.anchors.size()];
    sqlite3_bind_text(s, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, "f1", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, a.IsPinned);
    sqlite3_bind_int64(s, 4, a.OrderKey);
    // No copy is needed, since the anchor lives in the fixture and stays unchanged while the
    // statement runs.
    sqlite3_bind_text(s, 5, a.ConvId.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 6, a.ConvType);
    sqlite3_bind_int64(s, 7, kPageSize);
    std::vector<Entry> rows;
    while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(pc_bench::ReadFolderEntryRow(s));
    sqlite3_reset(s);
    if (rows.size() != kPageSize) state.SkipWithError("paging failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(s);
  sqlite3_close_v2(raw);
}

// The same page asked for with one OR branch per deciding column: a lower pin, then a lower key on
// equal pins, then a lower id, then a lower type.
void BM_FolderPage_OrAnchorRaw(benchmark::State& state) {
  auto& f = FolderFixture::Get();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(f.db->dbPath().c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v3(raw,
                     "SELECT space_id, folder_id, conv_id, conv_type, is_pinned, order_key, calc_unread_count, recv_opt "
                     "FROM local_folder_visible_conv WHERE space_id = ? AND folder_id = ? AND ((is_pinned < ?) OR "
                     "(is_pinned = ? AND order_key < ?) OR (is_pinned = ? AND order_key = ? AND conv_id < ?) OR "
                     "(is_pinned = ? AND order_key = ? AND conv_id = ? AND conv_type < ?)) "
                     "ORDER BY is_pinned DESC, order_key DESC, conv_id DESC, conv_type DESC LIMIT 20",
                     -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  size_t at = 0;
  for (auto _ : state) {
    const auto& a = f.anchors[at++ % f.anchors.size()];
    sqlite3_bind_text(s, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, "f1", -1, SQLITE_STATIC);
    // The anchor's values repeat across the branches, so each goes to several positions: the pin
    // to 3, 4, 6 and 9, the key to 5, 7 and 10, the id to 8 and 11, the type to 12. The limit is
    // written into the SQL as 20 and must match kPageSize, or the check below fails.
    for (int i : {3, 4, 6, 9}) sqlite3_bind_int64(s, i, a.IsPinned);
    for (int i : {5, 7, 10}) sqlite3_bind_int64(s, i, a.OrderKey);
    for (int i : {8, 11}) sqlite3_bind_text(s, i, a.ConvId.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 12, a.ConvType);
    std::vector<Entry> rows;
    while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(pc_bench::ReadFolderEntryRow(s));
    sqlite3_reset(s);
    if (rows.size() != kPageSize) state.SkipWithError("paging failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(s);
  sqlite3_close_v2(raw);
}

// The whole folder swapped for a new 5,000-entry list, next to two other folders of that size.
void BM_FolderReplace_Store(benchmark::State& state) {
  auto& f = FolderFixture::Get();
  // Both lists are built before timing starts. Alternating them changes the order keys on every
  // replace, for instance entry 0 between offsets 1 and 2, so no iteration writes back what the
  // previous one stored.
  const std::vector<std::vector<Entry>> lists = {FolderEntries("f2", 1), FolderEntries("f2", 2)};
  size_t at = 0;
  for (auto _ : state) {
    if (auto err = f.db->ReplaceFolderConvRelationsOnLock(nullptr, "f2", lists[at++ % 2]))
      state.SkipWithError("replace failed");
  }
}

BENCHMARK(BM_FolderPage_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderPage_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderPage_OrAnchorRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderReplace_Store)->Unit(benchmark::kMillisecond);

}  // namespace
