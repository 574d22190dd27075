// The search calls on a signed-in engine with its real account database: a blank keyword answers
// without running a statement, a keyword reaches the store only as a bound value, and names
// matched on light rows give what the full list filtered gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_recorder.h"
#include "compat/logutil/sanitize.h"
#include "engine_fake.h"
#include "export/api_impl/conv/events/install.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/search/search_calls.h"
#include "export/api_impl/msg/search/search_names.h"
#include "pkg/db/database.h"
#include "pkg/db/sqlite/sql_hook.h"
#include "real_engine_core.h"

namespace pc::api_impl::msg_search {
namespace {

// The search statements (LIKE tests) the store ran while armed, in lower case.
class LikeStatements : public sqlite::SqlHook {
 public:
  void OnStatement(const sqlite::StatementTrace& t) override {
    std::string sql(t.sql);
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::tolower(c); });
    std::lock_guard lock(mu_);
    if (armed_ && sql.find(" like ") != std::string::npos) seen_.push_back(sql);
  }
  void Arm(bool on) {
    std::lock_guard lock(mu_);
    armed_ = on;
    if (on) seen_.clear();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  std::vector<std::string> seen_;
};

class SearchOnTheEngine : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    db::SetSqlHookFactory([c = likes_](const db::SqlLogConfig&) -> sqlite::SqlHookPtr { return c; });
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    conv_events::Install();
    Install();
    // One conversation to search: the search across conversations asks each one's messages.
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = "peer-s";
    row.ConvType = 100;
    row.ShowName = "Peer";
    ASSERT_EQ(engine_runtime::engineDB(*real_.inst)->InsertConversation(nullptr, row), nullptr);
  }
  void TearDown() override {
    real_.Stop();
    db::SetSqlHookFactory(nullptr);
    CoreEnvTest::TearDown();
  }

  test_support::Answer Call(void (core::Core::*call)(const std::string&, const std::string&, api_intf::RltCallbackPtr),
                            const std::string& params) {
    auto rec = std::make_shared<test_support::AnswerRecorder>();
    ((*real_.core).*call)(params, "t-search", rec);
    return rec->Wait();
  }

  pc::testing::RealEngineCore real_;
  std::shared_ptr<LikeStatements> likes_ = std::make_shared<LikeStatements>();
};

TEST_F(SearchOnTheEngine, ABlankKeywordRunsNoSearchStatementAndAKeywordRunsItBound) {
  likes_->Arm(true);
  auto blank = Call(&core::Core::SearchLocal, R"({"spaceId":"main","keyword":"  ","bizTypeMask":15})");
  EXPECT_TRUE(blank.ok) << blank.text();
  EXPECT_EQ(blank.data, "{}");
  EXPECT_TRUE(likes_->seen().empty()) << likes_->seen().front();

  const std::string keyword = "zz' OR 1=1 --%";
  auto found = Call(&core::Core::SearchLocal,
                    R"({"spaceId":"main","keyword":"zz' OR 1=1 --%","bizTypeMask":1})");
  EXPECT_TRUE(found.ok) << found.text();
  EXPECT_EQ(found.data, "{}");
  const auto statements = likes_->seen();
  ASSERT_FALSE(statements.empty()) << "the message search ran no LIKE statement";
  for (const auto& sql : statements) {
    EXPECT_EQ(sql.find("zz"), std::string::npos) << sql;
    EXPECT_NE(sql.find("like ?"), std::string::npos) << sql;
  }
}

TEST_F(SearchOnTheEngine, ABlankConversationOrAMissingSpaceIsAnArgumentsError) {
  for (const char* params : {R"({"spaceId":"main","convId":" ","convType":100,"keyword":"a","bizTypeMask":1})",
                             R"({"convId":"peer","convType":100,"keyword":"a","bizTypeMask":1})"}) {
    auto a = Call(&core::Core::MsgSearchLocal, params);
    EXPECT_FALSE(a.ok) << params;
    EXPECT_EQ(a.code, 50110) << params << " " << a.text();
  }
}

// A keystroke matches names on light rows and builds list items only for the hits: the answer must
// be what building every item and filtering them gives, for every kind of row the store can hold.
TEST_F(SearchOnTheEngine, NamesMatchedOnLightRowsGiveWhatTheFullListFiltered) {
  auto db = engine_runtime::engineDB(*real_.inst);
  struct Row {
    int32_t type;
    const char* id;
    const char* showName;
    const char* originName;
    int64_t lastSendTime;
  };
  const Row rows[] = {
      {100, "peer-remark", "Zed Remark", "nick alpha", 9},  // shown by remark, found by nickname too
      {100, "peer-idname", "peer-idname", "", 8},            // a name that only repeats the id
      {100, "peer-blank", "", " ", 7},
      {0, "peer-typeless", "Alpha Typeless", "", 6},         // type 0 is a single chat
      {101, "grp-alpha", "Alpha Team", "origin only", 5},    // groups match by show name only
      {200, "memos", "Alpha Memos", "", 4},
      {201, "notification", "Alpha Notices", "", 3},
      {101, "memos", "Alpha Odd", "", 2},                    // a special id takes its own type
      {999, "self_cmd_sync", "alpha", "", 1},
  };
  for (const auto& r : rows) {
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvType = r.type;
    row.ConvId = r.id;
    row.ShowName = r.showName;
    row.OriginName = r.originName;
    row.LastMsgSendTime = r.lastSendTime;
    ASSERT_EQ(db->InsertConversation(nullptr, row), nullptr) << r.id;
  }
  // Hits whose items show columns beyond the names: the rows kept are read whole.
  for (const int32_t type : {100, 101}) {
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvType = type;
    row.ConvId = type == 100 ? "peer-full" : "grp-full";
    row.ShowName = type == 100 ? "Alpha Full" : "Alpha Full Team";
    row.OriginName = "nick full";
    row.Avatar = R"({"objectId":"o1","providerId":"p1","objectKey":"k1"})";
    row.MaxUiSeq = 12;
    row.ReadUiSeq = 5;
    row.MaxTSeq = 12;
    row.IsPinned = 1;
    row.RecvOpt = 2;
    row.LastMsgSendTime = 10;
    row.LocalDraftText = R"({"textElem":{"text":"unsent words"}})";
    row.ExtProp = R"({"note":"kept"})";
    ASSERT_EQ(db->InsertConversation(nullptr, row), nullptr) << row.ConvId;
  }
  const auto ctx = guard::instCtx(real_.inst.get(), "t-names");
  const std::string node = real_.inst->selectNodeId();
  auto all = loadLocalConvListItems(*real_.inst, ctx, "t-names", node);
  ASSERT_TRUE(all.has_value());
  for (const bool memos : {false, true}) {
    for (const char* keyword : {"", "  ", "ALPHA", "alpha", "nick", "remark", "peer-idname", "peer", "origin",
                                "memos", "zzz", "full", " Full Team "}) {
      auto light = loadMatchingConvListItems(*real_.inst, ctx, "t-names", node, keyword, memos);
      ASSERT_TRUE(light.has_value()) << keyword;
      const auto full = filterSearchLocalFrdAndGrpConv(*all, keyword, memos);
      EXPECT_EQ(nlohmann::ordered_json(*light), nlohmann::ordered_json(full))
          << "keyword '" << keyword << "' memos " << memos;
    }
  }
  // The table is not vacuous: some keywords find something and the memos flag changes a result.
  EXPECT_FALSE(filterSearchLocalFrdAndGrpConv(*all, "alpha", false).empty());
  EXPECT_GT(filterSearchLocalFrdAndGrpConv(*all, "alpha", true).size(),
            filterSearchLocalFrdAndGrpConv(*all, "alpha", false).size());
}

// A sink that logs, as the library's own does: it takes the answer's log form when one is offered.
class LoggingSink : public api_intf::IRltCallback {
 public:
  void OnError(int32_t, const std::string&, const std::string& message, const std::string&) override {
    Record(message, std::nullopt);
  }
  void OnSuccess(const std::string& data) override { Record(data, std::nullopt); }
  void OnSuccessWithLogForm(const std::string& data, const std::function<std::string()>& logForm) override {
    Record(data, logForm());
  }
  // The answer's text and the log form it came with, once answered.
  std::pair<std::string, std::optional<std::string>> Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return answered_; });
    return {data_, logForm_};
  }

 private:
  void Record(const std::string& data, std::optional<std::string> logForm) {
    std::lock_guard lock(mu_);
    data_ = data;
    logForm_ = std::move(logForm);
    answered_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false;
  std::string data_;
  std::optional<std::string> logForm_;
};

// The search answers hand their sink a log form written from the results: it is what sanitising
// the answer's text gives, secrets in message texts included.
TEST_F(SearchOnTheEngine, SearchAnswersCarryTheLogFormOfTheirText) {
  auto db = engine_runtime::engineDB(*real_.inst);
  for (int i = 0; i < 3; ++i) {
    model_struct::LocalChatLog m;
    m.ClientMsgID = "cm-" + std::to_string(i);
    m.ServerMsgID = "sm-" + std::to_string(i);
    m.SpaceId = "main";
    m.ConvId = "peer-s";
    m.ConvType = 100;
    m.SessionType = 100;
    m.SendID = "peer-s";
    m.RecvID = "acc1";
    m.MsgFrom = 100;
    m.Status = 2;
    m.Seq = m.UiSeq = i + 1;
    m.SendTime = m.CreateTime = 1700000000000 + i;
    m.ContentType = i == 2 ? 102 : 101;
    m.Content = i == 2 ? R"({"sourcePicture":{"uuid":"p1","size":1,"width":1,"height":1}})"
                       : R"({"text":"needle )" + std::to_string(i) + R"( a=1&password=hunter2"})";
    ASSERT_EQ(db->InsertMessage(nullptr, 100, "peer-s", m), nullptr) << i;
  }
  const std::pair<void (core::Core::*)(const std::string&, const std::string&, api_intf::RltCallbackPtr),
                  std::string>
      calls[] = {
          {&core::Core::MsgSearchLocal,
           R"({"spaceId":"main","convId":"peer-s","convType":100,"keyword":"needle","bizTypeMask":1,"pageIndex":1,"count":20})"},
          {&core::Core::MsgSearchLocal,
           R"({"spaceId":"main","convId":"peer-s","convType":100,"bizTypeMask":16,"pageIndex":1,"count":20})"},
          {&core::Core::SearchLocal, R"({"spaceId":"main","keyword":"needle","bizTypeMask":15})"},
      };
  for (const auto& [call, params] : calls) {
    auto sink = std::make_shared<LoggingSink>();
    ((*real_.core).*call)(params, "t-logged", sink);
    const auto [data, logForm] = sink->Wait();
    ASSERT_TRUE(logForm.has_value()) << params << " answered " << data;
    EXPECT_TRUE(data != "[]" && data != "{}") << params << " found nothing";
    EXPECT_EQ(*logForm, logutil::SanitizePayload(data)) << params;
    EXPECT_EQ(logForm->find("hunter2"), std::string::npos) << *logForm;
  }
}

// A core with no node selected cannot say which node its name results belong to.
TEST_F(SearchOnTheEngine, NoSelectedNodeIsAnArgumentsErrorInTheNameCalls) {
  {
    std::unique_lock lock(real_.inst->mu);
    real_.inst->cfg->selectNodeId = " ";
  }
  for (const auto& [call, params] :
       std::vector<std::pair<void (core::Core::*)(const std::string&, const std::string&, api_intf::RltCallbackPtr),
                             std::string>>{
           {&core::Core::SearchLocal, R"({"spaceId":"main","keyword":"peer","bizTypeMask":15})"},
           {&core::Core::SearchLocalFrdAndGrpConv, R"({"spaceId":"main","keyword":"peer"})"}}) {
    auto a = Call(call, params);
    EXPECT_FALSE(a.ok) << params;
    EXPECT_EQ(a.code, 50110) << params << " " << a.text();
  }
}

}  // namespace
}  // namespace pc::api_impl::msg_search
