// The floors' own read-write connection on a store's file, with statements prepared once and kept
// until it closes.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace pc_bench {

struct RawConn {
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> statements;
  std::string error;

  explicit RawConn(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      error = "open failed";
    }
    sqlite3_busy_timeout(db, 5000);
    // As the store's connections: a commit in the write-ahead log waits for no disk flush.
    Exec("PRAGMA synchronous=NORMAL");
  }
  ~RawConn() {
    for (auto* s : statements) sqlite3_finalize(s);
    sqlite3_close_v2(db);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return nullptr;
    }
    statements.push_back(s);
    return s;
  }
  bool Exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// Column `i` of the statement's row as text (empty for NULL).
inline std::string ColumnText(sqlite3_stmt* s, int i) {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace pc_bench
