// A folder tab of a large account at the store: one space with 10,000 conversations and their
// entries in "all", "filter_frd" and "filter_grp", beside 20,000 entries of four other spaces. It
// measures what a tab reads from the store: the first page of 20 with its conversation rows, 500
// consecutive older pages from the window's bottom (the anchor looked up, the page after it, its
// rows), and the unread counts of the three filter tabs; each beside the same reads on plain sqlite3.
// The "without space index" runs drop the two indexes led by the space, to show what they buy.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/raw_conn.h"
#include "folder_entry_row.h"
#include "pkg/db/database.h"

namespace folder_tab {
namespace {

using pc::db::DataBase;
using TabEntry = pc::model_struct::LocalFolderVisibleConvEntry;
using pc::model_struct::LocalConvKey;
using pc::model_struct::LocalConversation;

constexpr int kConversations = 10000;
constexpr int kOtherSpaces = 4;
constexpr int kOtherPerSpace = 5000;
constexpr int kTabPage = 20;
// 500 pages of 20 cover the 10,000 conversations of "all" exactly, so the last page is full.
// Change these three constants together, or the scroll runs end on a short or empty page.
constexpr int kScrollPages = 500;

// The comparison is strict, so the anchor itself is not returned. ReadFolderEntryRow decodes by
// position, so the column list here and in the next two statements must keep its order.
const char* const kSeekSql =
    "SELECT space_id, folder_id, conv_id, conv_type, is_pinned, order_key, calc_unread_count, recv_opt "
    "FROM local_folder_visible_conv WHERE space_id = ? AND folder_id = ? AND "
    "(is_pinned, order_key, conv_id, conv_type) < (?, ?, ?, ?) "
    "ORDER BY is_pinned DESC, order_key DESC, conv_id DESC, conv_type DESC LIMIT ?";
const char* const kTopSql =
    "SELECT space_id, folder_id, conv_id, conv_type, is_pinned, order_key, calc_unread_count, recv_opt "
    "FROM local_folder_visible_conv WHERE space_id = ? AND folder_id = ? "
    "ORDER BY is_pinned DESC, order_key DESC, conv_id DESC, conv_type DESC LIMIT ?";
const char* const kFindSql =
    "SELECT space_id, folder_id, conv_id, conv_type, is_pinned, order_key, calc_unread_count, recv_opt "
    "FROM local_folder_visible_conv WHERE space_id = ? AND folder_id = ? AND conv_id = ? AND conv_type = ? LIMIT 1";
const char* const kRowSql = "SELECT * FROM local_conversations_v2 WHERE space_id = ? AND conv_id = ? AND conv_type = ?";
const char* const kCountUnreadSql =
    "SELECT COUNT(1) FROM local_folder_visible_conv WHERE space_id = ? AND folder_id = ? AND calc_unread_count > 0";

// The id and type of conversation i come from these two functions for folder entries and
// conversation rows alike. The type is part of the key, so a difference between the two sides
// would make the row lookups miss.
std::string TabConvId(int i) { return "conv-" + std::to_string(i); }
int32_t TabConvType(int i) { return i % 3 ? 100 : 101; }  // two in three single chats

TabEntry TabEntryOf(const std::string& space, const std::string& folder, int i) {
  TabEntry e;
  e.SpaceId = space;
  e.FolderId = folder;
  e.ConvId = TabConvId(i);
  e.ConvType = TabConvType(i);
  e.IsPinned = i % 50 == 0;
  // 7919 and 100000 share no factor, so the 10,000 keys of a folder are all different and
  // scattered against the id order: entry 13 gets offset 102947 % 100000 = 2947, below entry 1 at
  // 7919.
  e.OrderKey = 1700000000000 + (i * 7919) % 100000;
  // Every fourth entry is unread, and the + 1 keeps its count above zero: entry 36 gets 36 % 9 + 1
  // = 1 and entry 8 gets 9. That makes 2,500 unread entries in the "all" of "main".
  e.CalcUnreadCount = i % 4 == 0 ? i % 9 + 1 : 0;
  e.RecvOpt = i % 10 == 0 ? 2 : 0;
  return e;
}

// A filled store, with or without the two space indexes. Setup failures are kept in error instead
// of ending the process, so the benchmarks must pass Usable before they touch db, which is null
// when the open failed.
struct TabFixture {
  std::shared_ptr<DataBase> db;
  std::string path;
  std::string error;

  explicit TabFixture(bool spaceIndexes) {
    // Both variants can be alive in one process, so each needs its own directory; with a shared
    // one, the second would delete the first's files.
    auto dir = std::filesystem::temp_directory_path() / ("pc_store_bench_" + std::to_string(::getpid())) /
               (spaceIndexes ? "tab" : "tab_noindex");
    std::filesystem::remove_all(dir);
    auto [store, err] = pc::db::NewDataBase(nullptr, "me", dir.string(), 3);
    if (err) {
      error = pc::errs::Text(err);
      return;
    }
    db = store;
    path = db->dbPath();
    // Other spaces first: each replace also empties "main"'s folder, filled last.
    for (int s = 0; s < kOtherSpaces; ++s) {
      std::vector<TabEntry> entries;
      for (int i = 0; i < kOtherPerSpace; ++i) entries.push_back(TabEntryOf("other-" + std::to_string(s), "all", i));
      if (auto e = db->ReplaceFolderConvRelationsOnLock(nullptr, "all", entries)) error = pc::errs::Text(e);
    }
    std::vector<LocalConversation> rows;
    std::vector<TabEntry> all, frd, grp;
    for (int i = 0; i < kConversations; ++i) {
      LocalConversation row;
      row.SpaceId = "main";
      row.ConvId = TabConvId(i);
      row.ConvType = TabConvType(i);
      row.ShowName = "conversation " + std::to_string(i);
      row.LastMsgSendTime = 1700000000000 + i;
      row.HashShare = "share-" + std::to_string(i);
      rows.push_back(std::move(row));
      // Each conversation is entered twice, once in "all" and once in the filter folder of its
      // type: 6,666 in "filter_frd" and 3,334 in "filter_grp".
      all.push_back(TabEntryOf("main", "all", i));
      (TabConvType(i) == 100 ? frd : grp).push_back(TabEntryOf("main", TabConvType(i) == 100 ? "filter_frd" : "filter_grp", i));
    }
    if (auto e = db->BatchInsertConversationList(nullptr, rows)) error = pc::errs::Text(e);
    for (const auto& [folder, entries] : {std::pair{"all", &all}, {"filter_frd", &frd}, {"filter_grp", &grp}}) {
      if (auto e = db->ReplaceFolderConvRelationsOnLock(nullptr, folder, *entries)) error = pc::errs::Text(e);
    }
    // The indexes go only after the fill, so both variants hold the same rows and differ in
    // nothing but these indexes.
    if (!spaceIndexes) {
      pc_bench::RawConn raw(path);
      raw.Exec("DROP INDEX IF EXISTS idx_folder_relation_space_page");
      raw.Exec("DROP INDEX IF EXISTS idx_folder_relation_space_unread");
    }
  }

  // Each variant is built when first asked for, so a run filtered to one of them does not pay for
  // filling the other.
  static TabFixture& With() {
    static TabFixture f(true);
    return f;
  }
  static TabFixture& Without() {
    static TabFixture f(false);
    return f;
  }
};

// Marks the run as skipped with the setup error and returns false; the caller must then return at
// once.
bool Usable(benchmark::State& state, const TabFixture& f) {
  if (!f.error.empty()) state.SkipWithError(f.error.c_str());
  return f.error.empty();
}

// Keeps the order of the entries. The keys carry no space, only id and type.
std::vector<LocalConvKey> KeysOf(const std::vector<TabEntry>& entries) {
  std::vector<LocalConvKey> keys;
  for (const auto& e : entries) keys.push_back({e.ConvId, e.ConvType});
  return keys;
}

// ---- the store ------------------------------------------------------------------------------

void TabFirstPageStore(benchmark::State& state, TabFixture& f) {
  if (!Usable(state, f)) return;
  for (auto _ : state) {
    auto entries = f.db->ListFolderConvRelationsOnLock(nullptr, "all", kTabPage);
    // Leaves at once, because the next call dereferences the entries.
    if (!entries) return state.SkipWithError("first page failed");
    auto rows = f.db->GetConversationsByKeysOnLock(nullptr, KeysOf(*entries));
    if (!rows || rows->size() != kTabPage) state.SkipWithError("first page failed");
    benchmark::DoNotOptimize(rows);
  }
}

// From the top to the end of "all": the anchor entry found by its key, the page after it, its rows.
void TabScrollStore(benchmark::State& state, TabFixture& f) {
  if (!Usable(state, f)) return;
  for (auto _ : state) {
    auto page = f.db->ListFolderConvRelationsOnLock(nullptr, "all", kTabPage);
    // Starts at 1 because the top page already counts as the first: the loop fetches 499 more and
    // ends with entries 9,981 to 10,000. The test for an empty page also protects back() below.
    for (int p = 1; p < kScrollPages && page && !page->empty(); ++p) {
      auto anchor = f.db->FindFolderConvRelationOnLock(nullptr, "all", page->back().ConvId, page->back().ConvType);
      // The two tests differ: the outer one catches a failed call, the inner one an entry that was
      // not found.
      if (!anchor || !*anchor) break;
      page = f.db->ListFolderConvRelationsLaterThanOnLock(nullptr, "all", **anchor, kTabPage);
      if (!page) break;
      auto rows = f.db->GetConversationsByKeysOnLock(nullptr, KeysOf(*page));
      // Every entry of "main" has a conversation row, so fewer rows than entries means the key
      // lookup missed some.
      if (!rows || rows->size() != page->size()) return state.SkipWithError("rows failed");
    }
    if (!page || page->size() != kTabPage) state.SkipWithError("scrolling failed");
  }
}

void TabUnreadStore(benchmark::State& state, TabFixture& f) {
  if (!Usable(state, f)) return;
  for (auto _ : state) {
    int64_t sum = 0;
    // The fixture fills no folder named "filter_unread"; the floor counts the unread entries of
    // "all" in its place.
    for (const char* folder : {"filter_frd", "filter_grp", "filter_unread"}) {
      auto n = f.db->GetFolderConvUnreadCountOnLock(nullptr, folder);
      if (!n) state.SkipWithError("count failed");
      sum += n ? *n : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// ---- the floor: the same reads on plain sqlite3 ---------------------------------------------

struct RawRow {
  std::vector<std::string> texts;
  std::vector<int64_t> numbers;
};

// kRowSql selects every column, so their number and types are known only at run time. Each value
// is sorted by the type it holds in this row: text goes to texts, the rest to numbers, where a
// NULL reads as 0. The column names are lost, which is enough for a floor that only has to pay for
// reading the values.
RawRow ReadAnyRow(sqlite3_stmt* s) {
  RawRow row;
  for (int i = 0, n = sqlite3_column_count(s); i < n; ++i) {
    if (sqlite3_column_type(s, i) == SQLITE_TEXT) {
      row.texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
    } else {
      row.numbers.push_back(sqlite3_column_int64(s, i));
    }
  }
  return row;
}


// The statements are prepared in the initializer list, and members are initialized in declaration
// order, so conn must stay first. Each method binds, runs and resets its statement before
// returning; without the reset, the next bind on it would be refused.
struct RawTab {
  pc_bench::RawConn conn;
  sqlite3_stmt* top;
  sqlite3_stmt* seek;
  sqlite3_stmt* find;
  sqlite3_stmt* row;
  sqlite3_stmt* countUnread;
  explicit RawTab(const std::string& path)
      : conn(path), top(conn.Prepare(kTopSql)), seek(conn.Prepare(kSeekSql)), find(conn.Prepare(kFindSql)),
        row(conn.Prepare(kRowSql)), countUnread(conn.Prepare(kCountUnreadSql)) {}

  // Expects the caller to have bound all parameters, and reads to the end before the reset.
  std::vector<TabEntry> Entries(sqlite3_stmt* s) {
    std::vector<TabEntry> out;
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(pc_bench::ReadFolderEntryRow(s));
    sqlite3_reset(s);
    return out;
  }
  std::vector<TabEntry> Top() {
    sqlite3_bind_text(top, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(top, 2, "all", -1, SQLITE_STATIC);
    sqlite3_bind_int64(top, 3, kTabPage);
    return Entries(top);
  }
  std::vector<TabEntry> After(const TabEntry& a) {
    sqlite3_bind_text(seek, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(seek, 2, "all", -1, SQLITE_STATIC);
    sqlite3_bind_int64(seek, 3, a.IsPinned);
    sqlite3_bind_int64(seek, 4, a.OrderKey);
    // A binding outlives the reset, while the entry belongs to a page the caller soon replaces, so
    // SQLite takes its own copy of the id.
    sqlite3_bind_text(seek, 5, a.ConvId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(seek, 6, a.ConvType);
    sqlite3_bind_int64(seek, 7, kTabPage);
    return Entries(seek);
  }
  // Returns one entry, or an empty vector when the key is absent, which the scroll loop takes as
  // its end.
  std::vector<TabEntry> Find(const TabEntry& a) {
    sqlite3_bind_text(find, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(find, 2, "all", -1, SQLITE_STATIC);
    sqlite3_bind_text(find, 3, a.ConvId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(find, 4, a.ConvType);
    return Entries(find);
  }
  // Runs the keyed statement once per entry, 20 times for a full page. Entries without a row are
  // left out, so the caller can tell from the size.
  std::vector<RawRow> Rows(const std::vector<TabEntry>& entries) {
    std::vector<RawRow> out;
    for (const auto& e : entries) {
      sqlite3_bind_text(row, 1, "main", -1, SQLITE_STATIC);
      sqlite3_bind_text(row, 2, e.ConvId.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(row, 3, e.ConvType);
      if (sqlite3_step(row) == SQLITE_ROW) out.push_back(ReadAnyRow(row));
      sqlite3_reset(row);
    }
    return out;
  }
  int64_t CountUnread(const char* folder) {
    sqlite3_bind_text(countUnread, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(countUnread, 2, folder, -1, SQLITE_STATIC);
    // COUNT gives a row even when nothing matches, so an empty folder yields 0 and -1 means the
    // step itself failed.
    int64_t n = sqlite3_step(countUnread) == SQLITE_ROW ? sqlite3_column_int64(countUnread, 0) : -1;
    sqlite3_reset(countUnread);
    return n;
  }
};

void TabFirstPageRaw(benchmark::State& state, TabFixture& f) {
  if (!Usable(state, f)) return;
  // Built after the Usable check, which ensures the path is set, and before the loop, so preparing
  // the statements is not timed.
  RawTab raw(f.path);
  for (auto _ : state) {
    auto rows = raw.Rows(raw.Top());
    if (rows.size() != kTabPage) state.SkipWithError("first page failed");
    benchmark::DoNotOptimize(rows);
  }
}

void TabScrollRaw(benchmark::State& state, TabFixture& f) {
  if (!Usable(state, f)) return;
  RawTab raw(f.path);
  for (auto _ : state) {
    auto page = raw.Top();
    for (int p = 1; p < kScrollPages && !page.empty(); ++p) {
      // The last entry is already at hand, but it is looked up again because the store run pays
      // for that read as well.
      auto anchor = raw.Find(page.back());
      if (anchor.empty()) break;
      page = raw.After(anchor.front());
      auto rows = raw.Rows(page);
      benchmark::DoNotOptimize(rows);
    }
    if (page.size() != kTabPage) state.SkipWithError("scrolling failed");
  }
}

// The three counts as the floor reads them: unread entries of the two filter folders and of "all".
void TabUnreadRaw(benchmark::State& state, TabFixture& f) {
  if (!Usable(state, f)) return;
  RawTab raw(f.path);
  for (auto _ : state) {
    // With the seeded entries this is 1,666 + 834 + 2,500 = 5,000, as each unread conversation is
    // in "all" and in one filter folder.
    int64_t sum = raw.CountUnread("filter_frd") + raw.CountUnread("filter_grp") + raw.CountUnread("all");
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FolderTabFirstPage_Store(benchmark::State& s) { TabFirstPageStore(s, TabFixture::With()); }
void BM_FolderTabFirstPage_Raw(benchmark::State& s) { TabFirstPageRaw(s, TabFixture::With()); }
void BM_FolderTabScroll500_Store(benchmark::State& s) { TabScrollStore(s, TabFixture::With()); }
void BM_FolderTabScroll500_Raw(benchmark::State& s) { TabScrollRaw(s, TabFixture::With()); }
void BM_FolderTabUnread_Store(benchmark::State& s) { TabUnreadStore(s, TabFixture::With()); }
void BM_FolderTabUnread_Raw(benchmark::State& s) { TabUnreadRaw(s, TabFixture::With()); }
// The same function as the indexed run on the other fixture, so the difference in time comes from
// the dropped indexes.
void BM_FolderTabScroll500_NoSpaceIndex(benchmark::State& s) { TabScrollStore(s, TabFixture::Without()); }
void BM_FolderTabUnread_NoSpaceIndex(benchmark::State& s) { TabUnreadStore(s, TabFixture::Without()); }

BENCHMARK(BM_FolderTabFirstPage_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderTabFirstPage_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderTabScroll500_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderTabScroll500_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderTabUnread_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderTabUnread_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FolderTabScroll500_NoSpaceIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderTabUnread_NoSpaceIndex)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace folder_tab
