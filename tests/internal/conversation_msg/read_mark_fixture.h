// Read marking against the development node: the conversation-read posts it received, answers the
// test holds back and releases, and a store that refuses to move a read position.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "long_conn_fixture.h"
#include "pkg/executor/executor.h"

namespace pc::conversation_msg::testing {

inline constexpr const char* kReadRoute = "/platform/space/msg/conversationRead";

// The node's answer to conversation-read posts, held until the test releases it (at most 30 s).
class HeldReadAnswer {
 public:
  explicit HeldReadAnswer(devnode::MessagingApi& node) : released_(release_.get_future().share()) {
    node.listener().routes().Handle("POST", kReadRoute, [released = released_](const devnode::NodeRequest&) {
      released.wait_for(std::chrono::seconds(30));
      return devnode::NodeResponse::Json(200, devnode::MessagingApi::Envelope(0, "", "", R"({"ok":true})"));
    });
  }
  ~HeldReadAnswer() { Release(); }
  void Release() {
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool done_ = false;
};

class ReadMarkFixture : public LongConnFixture {
 protected:
  // Background posts still waiting for the node end with it, before the fixture they log into goes.
  void TearDown() override {
    node_->Stop();
    executor::Shared().WaitFor([](const executor::Stats& s) { return s.idle == s.alive; }, std::chrono::seconds(30));
    LongConnFixture::TearDown();
  }

  // A conversation with `maxUiSeq` messages of which `readUiSeq` are read.
  void StoreUnread(int32_t type, const std::string& id, int64_t maxUiSeq, int64_t readUiSeq = 0,
                   bool markUnread = false) {
    auto row = Row(type, id);
    row.MaxUiSeq = maxUiSeq;
    row.ReadUiSeq = readUiSeq;
    row.MarkUnread = markUnread;
    Store(row);
  }
  // The bodies of the conversation-read posts the node received, in order.
  std::vector<nlohmann::json> ReadPosts() const {
    std::vector<nlohmann::json> out;
    for (const auto& req : node_->log().Snapshot()) {
      if (req.path == kReadRoute) out.push_back(nlohmann::json::parse(req.body));
    }
    return out;
  }
  static nlohmann::json ReadPost(const std::string& id, int32_t type, int64_t seq) {
    return {{"spaceId", kSpace}, {"convId", id}, {"convType", type}, {"hasReadSeq", seq}};
  }
  // The listener's operations from index `from` on.
  std::vector<std::string> OpsFrom(size_t from) const {
    std::vector<std::string> out;
    auto calls = listener->Calls();
    for (size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].first);
    return out;
  }
  size_t CallCount() const { return listener->Calls().size(); }

  // Every later write of a read position fails in the store, as a full or broken disk would make it.
  void RefuseReadPositionWrites() {
    RawExec("CREATE TRIGGER refuse_read BEFORE UPDATE OF read_ui_seq ON local_conversations_v2 "
            "BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
  }
  void AllowReadPositionWrites() { RawExec("DROP TRIGGER refuse_read"); }

 private:
  void RawExec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store->dbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    const std::string text = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }
};

}  // namespace pc::conversation_msg::testing
