/*
 * Opens the account's SQLite file from the test process, beside the engine that uses it, to read
 * or change rows directly. Each exported function finds the file anew under the host's base
 * directory, opens its own connection and closes it before returning, so calls share no state.
 * Reading functions open the file read-only. Writing ones open it read-write but without the
 * create flag, so a missing database is a failure and is not created.
 */
#include "stored_conversation.h"

#include <sqlite3.h>

#include <filesystem>

namespace pc::hostsim {

namespace {

std::filesystem::path accountDatabase(const SignedInHost& host) {
  // Stays empty when no file matches. With several matches the last one visited wins, and the
  // visiting order is unspecified, so the lookup relies on one account database per base
  // directory.
  std::filesystem::path dbPath;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(host.baseDir(), ec)) {
    if (f.path().filename() == "Ombrix_v32.db") dbPath = f.path();
  }
  return dbPath;
}

}  // namespace

bool WriteStoredConversationExtProp(const SignedInHost& host, int32_t convType, const std::string& convId,
                                    const std::string& extProp) {
  const auto dbPath = accountDatabase(host);
  sqlite3* db = nullptr;
  if (dbPath.empty() || sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle to release, and closing a null one does nothing, so
    // this covers both halves of the condition.
    sqlite3_close(db);
    return false;
  }
  // The engine may hold a lock on the file; SQLite then retries for up to five seconds before it
  // reports busy.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  bool written = false;
  if (sqlite3_prepare_v2(db, "UPDATE local_conversations_v2 SET ext_prop = ? WHERE conv_type = ? AND conv_id = ?", -1,
                         &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, extProp.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, convType);
    sqlite3_bind_text(st, 3, convId.c_str(), -1, SQLITE_TRANSIENT);
    // An UPDATE that matches no row also ends with SQLITE_DONE, so the change count is what proves
    // that the row existed.
    written = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
  }
  // The statement has to go first, because sqlite3_close refuses a connection with unfinalized
  // statements. Finalizing null is harmless.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return written;
}

std::optional<StoredConversation> ReadStoredConversation(const SignedInHost& host, int32_t convType,
                                                         const std::string& convId) {
  std::filesystem::path dbPath;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(host.baseDir(), ec)) {
    if (f.path().filename() == "Ombrix_v32.db") dbPath = f.path();
  }
  sqlite3* db = nullptr;
  if (dbPath.empty() || sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  // Stays empty for a missing row, a failed prepare and a failed step alike.
  std::optional<StoredConversation> row;
  if (sqlite3_prepare_v2(db,
                         "SELECT is_pinned, hide_time, status, mark_unread, local_draft_text, ext_prop, recv_opt, read_ui_seq, "
                         "avatar, show_name "
                         "FROM local_conversations_v2 "
                         "WHERE conv_type = ? AND conv_id = ?",
                         -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(st, 1, convType);
    sqlite3_bind_text(st, 2, convId.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      row = StoredConversation{};
      // Column indexes start at 0 and follow the SELECT list, unlike the bind indexes above, which
      // start at 1. A column inserted in the middle of the list shifts all later ones.
      row->isPinned = sqlite3_column_int64(st, 0);
      row->hideTime = sqlite3_column_int64(st, 1);
      row->status = sqlite3_column_int64(st, 2);
      row->markUnread = sqlite3_column_int64(st, 3);
      // A NULL column yields a null pointer, which must not reach std::string; the field then
      // keeps its empty default.
      if (const unsigned char* text = sqlite3_column_text(st, 4)) row->localDraftText = reinterpret_cast<const char*>(text);
      if (const unsigned char* text = sqlite3_column_text(st, 5)) row->extProp = reinterpret_cast<const char*>(text);
      row->recvOpt = sqlite3_column_int64(st, 6);
      row->readUiSeq = sqlite3_column_int64(st, 7);
      if (const unsigned char* text = sqlite3_column_text(st, 8)) row->avatar = reinterpret_cast<const char*>(text);
      if (const unsigned char* text = sqlite3_column_text(st, 9)) row->showName = reinterpret_cast<const char*>(text);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return row;
}

std::string ExecOnAccountDatabase(const SignedInHost& host, const std::vector<std::string>& statements) {
  const auto dbPath = accountDatabase(host);
  sqlite3* conn = nullptr;
  if (dbPath.empty() || sqlite3_open_v2(dbPath.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return "no account database";
  }
  sqlite3_busy_timeout(conn, 5000);
  std::string err;
  // Each statement commits by itself unless the list opens a transaction, so those before a
  // failing one stay applied.
  for (const auto& sql : statements) {
    char* msg = nullptr;
    // SQLite owns msg, so its text is copied before being freed. The fallback text keeps err
    // non-empty, which is what ends the loop.
    if (sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) err = msg ? msg : "exec failed";
    sqlite3_free(msg);
    if (!err.empty()) break;
  }
  sqlite3_close(conn);
  return err;
}

std::vector<std::vector<std::string>> QueryAccountDatabase(const SignedInHost& host, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  const auto dbPath = accountDatabase(host);
  sqlite3* conn = nullptr;
  if (dbPath.empty() || sqlite3_open_v2(dbPath.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return rows;
  }
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_stmt* st = nullptr;
  // A query that cannot be prepared gives no rows, just like one that matches nothing.
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* text = sqlite3_column_text(st, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return rows;
}

}  // namespace pc::hostsim
