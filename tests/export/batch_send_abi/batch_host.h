// What the batch-send tests through the loaded library share: targets and messages as the host
// writes them, the calls, the progress events of one task, the copies the node received per
// conversation, and the task table of the account's database read and written beside the engine.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "internal/interaction/ws_envelope.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"
#include "signed_in_host.h"

namespace pc::hostsim::batch_abi {

using nlohmann::json;

inline json Target(const std::string& convId, int32_t convType = 100, const std::string& space = "main") {
  json t{{"nodeId", "n1"}, {"convType", convType}, {"convId", convId}};
  if (!space.empty()) t["spaceId"] = space;
  return t;
}

inline json TextMsg(const std::string& text) {
  return json{{"nodeId", "n1"}, {"convType", 100}, {"elemType", 1}, {"textElem", {{"text", text}}}};
}

// The node knows the single chat (its detail is fetched when it is first used).
inline void KnownChat(SignedInHost& host, const std::string& convId, const std::string& space = "main") {
  vymodel::ConvVO vo;
  vo.spaceId = space;
  vo.convType = 100;
  vo.convId = convId;
  vo.showName = "Name " + convId;
  vo.hashShare = "hash-share-" + convId;
  host.node().messaging().details().Set(vo);
}

inline Envelope Call(SignedInHost& host, const std::string& op, const json& params) {
  auto r = host.lib().CallAsync(op, params.dump().c_str(), host.Ctx("t-" + op).c_str());
  EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
  return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
}

inline Envelope BatchSend(SignedInHost& host, const json& targets, const json& msg) {
  return Call(host, "MsgBatchSend", json{{"conv", targets.dump()}, {"msg", msg.dump()}});
}

struct Progress {
  int status = 0;
  std::string statusText;
  std::string progressText;
  bool operator==(const Progress&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "{" << p.status << " " << p.statusText << " " << p.progressText << "}";
}

// The progress events of one task, in delivery order.
inline std::vector<json> ProgressEvents(SignedInHost& host, const std::string& taskId) {
  std::vector<json> out;
  for (const auto& e : host.Events("OnBatchSendProgressUpdated")) {
    auto j = json::parse(e.data(), nullptr, false);
    if (j.is_object() && j.value("taskId", "") == taskId) out.push_back(std::move(j));
  }
  return out;
}
inline std::vector<Progress> ProgressOf(SignedInHost& host, const std::string& taskId) {
  std::vector<Progress> out;
  for (const auto& j : ProgressEvents(host, taskId)) {
    out.push_back({j.value("status", 0), j.value("statusText", ""), j.value("progressText", "")});
  }
  return out;
}
// Waits until the task's last event ends the run (status 2 or 3).
inline bool WaitRunEnded(SignedInHost& host, const std::string& taskId, size_t endings = 1) {
  return SignedInHost::WaitUntil([&] {
    size_t ended = 0;
    for (const auto& p : ProgressOf(host, taskId)) ended += p.status != 1 ? 1 : 0;
    return ended >= endings;
  });
}

// The messages of the node's send requests to one conversation, as received (content sealed).
inline std::vector<protocol::sdkws::MsgData> SendsTo(SignedInHost& host, const std::string& convId) {
  std::vector<protocol::sdkws::MsgData> out;
  for (const auto& f : host.node().wss().log().Frames()) {
    if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
    protocol::sdkws::MsgData body;
    if (protocol::Unmarshal(f.req->Data, body)) continue;
    if (body.RecvID == convId || body.GroupID == convId) out.push_back(std::move(body));
  }
  return out;
}
inline size_t SendRequests(SignedInHost& host) {
  size_t n = 0;
  for (const auto& f : host.node().wss().log().Frames()) {
    n += f.req && f.req->ReqIdentifier == interaction::ReqIdSendMsg ? 1 : 0;
  }
  return n;
}

// The account's database, opened beside the running engine.
class AccountDb {
 public:
  explicit AccountDb(const SignedInHost& host) {
    std::filesystem::path path;
    for (const auto& f : std::filesystem::recursive_directory_iterator(host.baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") path = f.path();
    }
    if (path.empty() || sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, 10000);
  }
  ~AccountDb() { sqlite3_close(db_); }
  AccountDb(const AccountDb&) = delete;
  AccountDb& operator=(const AccountDb&) = delete;

  bool ok() const { return db_ != nullptr; }
  // Runs statements without results; the error text, or "".
  std::string Exec(const std::string& sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    std::string err = rc == SQLITE_OK ? "" : (msg ? msg : "failed");
    sqlite3_free(msg);
    return err;
  }
  // The stored task's JSON; none when there is no row.
  std::optional<json> Task(const std::string& taskId) {
    std::optional<json> out;
    Query("SELECT task_data FROM local_batch_send_task WHERE task_id = ?", {taskId}, [&](sqlite3_stmt* s) {
      out = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), nullptr, false);
    });
    return out;
  }
  int64_t TaskRows() {
    int64_t n = 0;
    Query("SELECT count(*) FROM local_batch_send_task", {}, [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
    return n;
  }
  // The own copies stored in a single chat.
  int64_t OwnCopiesTo(const std::string& peer, const std::string& self) {
    int64_t n = 0;
    Query("SELECT count(*) FROM msg_conv_type_100 WHERE recv_id = ? AND send_id = ?", {peer, self},
          [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
    return n;
  }
  // Writes a task row as the engine stores it.
  std::string PutTask(const json& task, const std::string& space, int64_t createTime) {
    sqlite3_stmt* s = nullptr;
    const char* sql =
        "INSERT OR REPLACE INTO local_batch_send_task (task_id, space_id, node_id, task_data, create_time) "
        "VALUES (?, ?, ?, ?, ?)";
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    const std::string id = task.value("taskId", ""), node = task.value("nodeId", ""), data = task.dump();
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, space.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, node.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, data.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 5, createTime);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  }

 private:
  void Query(const std::string& sql, const std::vector<std::string>& args, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* s = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return;
    for (size_t i = 0; i < args.size(); ++i) sqlite3_bind_text(s, int(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) row(s);
    sqlite3_finalize(s);
  }
  sqlite3* db_ = nullptr;
};

// A stored task of text to these targets with these marks (status 3, as a run that ended with a
// failure leaves it).
inline json StoredTask(const std::string& taskId, const std::vector<json>& targets, const std::vector<int>& marks,
                       int64_t createTime, const std::string& space = "main") {
  json progress = json::object();
  for (size_t i = 0; i < targets.size(); ++i) {
    progress["n1_" + std::to_string(targets[i].value("convType", 0)) + "_" + targets[i].value("convId", "")] =
        marks[i];
  }
  return json{{"taskId", taskId},       {"nodeId", "n1"},     {"spaceId", space},
              {"conv", targets},        {"msg", TextMsg("stored text of " + taskId)},
              {"status", 3},            {"progress", progress}, {"createTime", createTime}};
}

}  // namespace pc::hostsim::batch_abi
