// A text sent to several conversations in one batch, on the real engine and account database: the
// store work each copy costs before the run answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/batch_send/batch_send_calls.h"
#include "export/api_impl/msg/send/install.h"
#include "pkg/db/database.h"
#include "pkg/db/sqlite/sql_hook.h"
#include "real_engine_core.h"
#include "tests/export/api_impl/msg/batch_send_engine/target_rows.h"

namespace pc::api_impl::batch_send {
namespace {

using nlohmann::json;

// The statements of the account database while armed, lower-cased.
class ArmedStatements : public sqlite::SqlHook {
 public:
  void OnStatement(const sqlite::StatementTrace& t) override {
    std::string sql(t.sql);
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::tolower(c); });
    std::lock_guard lock(mu_);
    if (armed_) seen_.push_back(std::move(sql));
  }
  void Arm(bool on) {
    std::lock_guard lock(mu_);
    armed_ = on;
    if (on) seen_.clear();
  }
  size_t CountStartingWith(std::string_view prefix) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(
        std::count_if(seen_.begin(), seen_.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  std::vector<std::string> seen_;
};

class BatchTextOnTheEngine : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    db::SetSqlHookFactory([c = statements_](const db::SqlLogConfig&) -> sqlite::SqlHookPtr { return c; });
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    msg_send::Install();
    Install();
    test_rows::StoreTargetConversations(*engine_runtime::engineDB(*real_.inst), peers_);
  }
  void TearDown() override {
    real_.Stop();
    db::SetSqlHookFactory(nullptr);
    CoreEnvTest::TearDown();
  }

  const std::vector<std::string> peers_{"peer-1", "peer-2", "peer-3"};
  std::shared_ptr<ArmedStatements> statements_ = std::make_shared<ArmedStatements>();
  pc::testing::RealEngineCore real_;
};

// Each copy gets its id on the send road, so nothing stored can carry it yet: the road neither
// reads it back nor opens a write that finds nothing and is rolled back.
TEST_F(BatchTextOnTheEngine, AFreshCopyCostsNoWriteThatFindsNothing) {
  const json msg{{"nodeId", "n1"}, {"convType", 100}, {"elemType", 1}, {"textElem", {{"text", "to everyone"}}}};
  const json targets = test_rows::TargetsOf(peers_);
  auto answer = std::make_shared<test_support::AnswerRecorder>();
  statements_->Arm(true);
  MsgBatchSend(*real_.core, json{{"conv", targets.dump()}, {"msg", msg.dump()}}.dump(), "t-batch", answer);
  const auto got = answer->Wait();
  statements_->Arm(false);
  ASSERT_TRUE(got.ok) << got.text();

  EXPECT_EQ(statements_->CountStartingWith("rollback"), 0u);
  // Every copy was stored, each under an id of its own.
  auto rows = engine_runtime::engineDB(*real_.inst)->GetLatestActiveMessages(nullptr, 100, peers_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), peers_.size());
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row.ClientMsgID);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_FALSE(ids.front().empty());
}

}  // namespace
}  // namespace pc::api_impl::batch_send
