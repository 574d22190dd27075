/*
 * Drives the relation module with notification messages and checks which listener calls and log
 * lines come out, then checks its account calls with and without a database. A notice is JSON text
 * inside JSON, is decoded by content type, and ends in a listener call, in silence, or in one
 * logged error. The fixtures replace process-wide state, the logger and the bound-space resolver,
 * and put it back afterwards. Account rows belong to the space bound to the call's context, so the
 * same store answers differently for each space.
 */
#include "internal/relation/relation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include <nlohmann/json.hpp>

#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "protocol/sdkws/sdkws.h"
#include "scripted_listeners.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::relation::testing {
namespace {

// Ties the fields by reference so that two records can be compared with one ==. The record must
// outlive the tuple, and a field that is not listed here is not compared.
auto Fields(const LocalFriendRequest& r) {
  return std::tie(r.SpaceId, r.FromUserID, r.FromNickname, r.FromAvatarProviderId, r.FromAvatarObjectKey, r.ToUserID,
                  r.ToNickname, r.ToAvatarProviderId, r.ToAvatarObjectKey, r.HandleResult, r.ReqMsg, r.CreateTime,
                  r.HandlerUserID, r.HandleMsg, r.HandleTime, r.Ex, r.AttachedInfo);
}
// The same for blacklist records; the overload is chosen by the record type.
auto Fields(const LocalBlack& b) {
  return std::tie(b.SpaceId, b.OwnerUserID, b.BlockUserID, b.Nickname, b.AvatarProviderId, b.AvatarObjectKey,
                  b.CreateTime, b.AddSource, b.OperatorUserID, b.Ex, b.AttachedInfo);
}

// The notification content: the tips record as the text of `detail`.
std::string Content(const nlohmann::json& tips) { return nlohmann::json{{"detail", tips.dump()}}.dump(); }

// The fixed client message ID is what the failure test later looks for in the logged message.
protocol::sdkws::MsgData Msg(int32_t contentType, std::string content) {
  protocol::sdkws::MsgData m;
  m.ContentType = contentType;
  m.ClientMsgID = "c-1";
  m.Content = std::move(content);
  return m;
}

// Has no avatar keys, and one key the record does not know, which must be ignored without an
// error.
const nlohmann::json kRequest = {
    {"fromUserID", "alice"}, {"fromNickname", "Alice"},   {"toUserID", "me"},       {"toNickname", "Me"},
    {"handleResult", 1},     {"reqMsg", "hi"},            {"createTime", 1700000},  {"handlerUserID", "me"},
    {"handleMsg", "ok"},     {"handleTime", 1700500},     {"ex", "x"},              {"spaceId", "s1"},
    {"unknownKey", true}};

// Gives each test a relation signed in as "me", a recording listener and a log kept in memory.
// Logging is set to Debug, so a check for an empty log also covers minor messages.
class RelationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Debug, "", nullptr, {hook_});
    relation.SetLoginUserID("me");
    relation.SetFriendshipListener(records);
  }
  // The logger is shared by the whole process, so the memory hook must not stay behind for later
  // tests.
  void TearDown() override { vylog::ResetToDefault(); }

  size_t ErrorLines() const {
    size_t n = 0;
    // More severe levels have smaller values, so this counts Error and anything worse.
    for (const auto& e : hook_->Entries()) n += e.level <= vylog::Level::Error;
    return n;
  }

  std::shared_ptr<vylog::MemoryHook> hook_;
  std::shared_ptr<RecordListener> records = std::make_shared<RecordListener>();
  Relation relation;
  ccontext::ContextPtr ctx = ccontext::Context::Background();
};

TEST_F(RelationTest, ApplicationNoticesReportTheRequestWithoutAvatars) {
  // The avatar fields are left empty here, and Fields() compares them too, so a value turning up
  // in one of them fails the test.
  LocalFriendRequest want;
  want.SpaceId = "s1";
  want.FromUserID = "alice";
  want.FromNickname = "Alice";
  want.ToUserID = "me";
  want.ToNickname = "Me";
  want.HandleResult = 1;
  want.ReqMsg = "hi";
  want.CreateTime = 1700000;
  want.HandlerUserID = "me";
  want.HandleMsg = "ok";
  want.HandleTime = 1700500;
  want.Ex = "x";

  const std::vector<std::pair<int32_t, std::string>> cases = {
      {1201, "OnFriendApplicationAccepted"}, {1202, "OnFriendApplicationRejected"}, {1203, "OnFriendApplicationAdded"}};
  for (const auto& [type, op] : cases) {
    // The same tips are sent for all three types, so only the content type decides which callback
    // is made.
    relation.DoNotification(ctx, Msg(type, Content({{"fromToUserID", {{"fromUserID", "alice"}}},
                                                    {"handleMsg", "ok"},
                                                    {"request", kRequest}})));
  }
  auto calls = records->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // Calls are recorded as they arrive, so index i belongs to the i-th notice sent.
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].op, cases[i].second);
    EXPECT_EQ(Fields(calls[i].request), Fields(want)) << calls[i].op;
  }
  EXPECT_EQ(ErrorLines(), 0u);
}

TEST_F(RelationTest, NoticesWithoutAnEffectCallNoListenerAndLogNothing) {
  // Each entry lacks something its type needs or does not concern this user. For example, 1207
  // from "other" to "me" is somebody else's blacklist, even though "me" is the one being blocked.
  const std::vector<std::pair<int32_t, nlohmann::json>> cases = {
      {1201, {{"handleMsg", "no request"}}},
      {1202, nlohmann::json::object()},
      {1203, {{"fromToUserID", {{"fromUserID", "alice"}, {"toUserID", "me"}}}}},
      {1204, {{"friend", {{"ownerUserID", "me"}}}}},
      {1205, {{"fromToUserID", {{"fromUserID", "me"}}}}},
      {1206, nlohmann::json::object()},
      {1207, {{"fromToUserID", {{"fromUserID", "other"}, {"toUserID", "me"}}}}},
      {1208, {{"fromToUserID", {{"fromUserID", "other"}, {"toUserID", "x"}}}}},
      {1207, nlohmann::json::object()},
      {1209, {{"userID", "me"}}},
      {1210, nlohmann::json::object()},
  };
  for (const auto& [type, tips] : cases) relation.DoNotification(ctx, Msg(type, Content(tips)));
  EXPECT_TRUE(records->Calls().empty());
  // No entries at all: these notices are normal input and not failures.
  EXPECT_TRUE(hook_->Entries().empty());
}

TEST_F(RelationTest, OwnBlacklistChangesReportTheBlockedUser) {
  // Type 1207 adds to the blacklist and 1208 removes from it. The sender is the owner of the list
  // and the receiver is the blocked user.
  relation.DoNotification(ctx, Msg(1207, Content({{"fromToUserID", {{"fromUserID", "me"}, {"toUserID", "bob"}}}})));
  relation.DoNotification(ctx, Msg(1208, Content({{"fromToUserID", {{"fromUserID", "me"}, {"toUserID", "carl"}}}})));
  auto calls = records->Calls();
  ASSERT_EQ(calls.size(), 2u);
  LocalBlack bob;
  bob.OwnerUserID = "me";
  bob.BlockUserID = "bob";
  EXPECT_EQ(calls[0].op, "OnBlackAdded");
  EXPECT_EQ(Fields(calls[0].black), Fields(bob));
  // A copy of bob with one field changed, so both records are expected to have just the two user
  // IDs set.
  LocalBlack carl = bob;
  carl.BlockUserID = "carl";
  EXPECT_EQ(calls[1].op, "OnBlackDeleted");
  EXPECT_EQ(Fields(calls[1].black), Fields(carl));
}

TEST_F(RelationTest, FailuresAreLoggedWithTheMessage) {
  struct Case {
    int32_t type;
    std::string content;
    std::string error;
  };
  // Two types that are not handled, then the two decoding stages. "not json" fails on the outer
  // text, while an empty detail passes that stage and fails on the inner one.
  for (const auto& c : std::vector<Case>{{1250, Content({}), "type failed 1250"},
                                         {1211, Content({}), "type failed 1211"},
                                         {1203, "not json", "json Unmarshal failed"},
                                         {1207, R"({"detail":""})", "json Unmarshal failed"}}) {
    SCOPED_TRACE(c.type);
    relation.DoNotification(ctx, Msg(c.type, c.content));
    // Only the newest entry belongs to this case, since the hook keeps the entries of the earlier
    // ones.
    const auto last = hook_->Entries().back();
    EXPECT_EQ(last.Message, "doNotification error");
    EXPECT_EQ(last.level, vylog::Level::Error);
    // The error text is searched for a part and not compared whole, so details added around it do
    // not break the test.
    EXPECT_NE(last.fields.at("error").get<std::string>().find(c.error), std::string::npos) << last.fields.at("error");
    EXPECT_NE(last.fields.at("msg").get<std::string>().find("c-1"), std::string::npos) << last.fields.at("msg");
  }
  EXPECT_TRUE(records->Calls().empty());
}

// The store in a temporary directory, scoped by the call's bound space.
class RelationAccountTest : public RelationTest {
 protected:
  void SetUp() override {
    RelationTest::SetUp();
    // The resolver is process-wide and tells the database which space a call belongs to, by
    // reading it from the call's context.
    db::SetBoundSpaceResolver([](db::Ctx c) { return ccontext::BoundSpaceId(c); });
    // The process ID keeps test processes running at the same time apart. The directory is emptied
    // first in case an earlier process had the same ID.
    dir_ = std::filesystem::temp_directory_path() / ("pc_relation_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    auto [d, err] = db::NewDataBase(nullptr, "me", dir_.string(), 3);
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    store = d;
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, so the store may be null. The result is ignored
    // because one test has already closed the store itself.
    if (store) (void)store->Close(nullptr);
    db::SetBoundSpaceResolver(nullptr);
    // The files are removed only after the store that uses them has been closed.
    std::filesystem::remove_all(dir_);
    RelationTest::TearDown();
  }
  std::filesystem::path dir_;
  std::shared_ptr<db::DataBase> store;
};

TEST_F(RelationAccountTest, WithoutAStoreListsAreEmptyAndUpsertsSayTheyStoredNothing) {
  LocalRelationAccount row;
  row.AccountId = "u1";
  // SetDataBase() has not been called, so the relation has no store although the fixture opened
  // one. The upsert still returns no error, and the log line checked below is the only sign that
  // the row was not kept.
  EXPECT_EQ(relation.UpsertRelationAccount(ctx, &row), nullptr);
  auto all = relation.ListRelationAccounts(ctx);
  // An empty list is a success here, so callers can tell it from a failed read.
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  auto some = relation.GetRelationAccounts(ctx, {"u1"});
  ASSERT_TRUE(some);
  EXPECT_TRUE(some->empty());

  std::vector<vylog::Entry> errors;
  for (const auto& e : hook_->Entries()) {
    if (e.level <= vylog::Level::Error) errors.push_back(e);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Message, "UpsertRelationAccount stored nothing: no database");
  EXPECT_EQ(errors[0].fields.at("accountId"), "u1");
}

TEST_F(RelationAccountTest, WithAStoreCallsPassThroughInTheCallsSpace) {
  // From here on the calls reach the real database.
  relation.SetDataBase(store);
  auto s1 = ccontext::WithBoundSpaceId(ctx, "s1");
  auto s2 = ccontext::WithBoundSpaceId(ctx, "s2");
  LocalRelationAccount a;
  a.AccountId = " u1 ";
  a.Remark = "friend";
  ASSERT_EQ(relation.UpsertRelationAccount(s1, &a), nullptr);
  // The upsert trims the ID and writes it back into the caller's row, so " u1 " becomes "u1" in
  // place. That is why it takes a pointer that is not const.
  EXPECT_EQ(a.AccountId, "u1");
  LocalRelationAccount b;
  b.AccountId = "u2";
  ASSERT_EQ(relation.UpsertRelationAccount(s2, &b), nullptr);

  auto inS1 = relation.ListRelationAccounts(s1);
  ASSERT_TRUE(inS1) << errs::Text(inS1.error());
  ASSERT_EQ(inS1->size(), 1u);
  EXPECT_EQ(inS1->front().Remark, "friend");
  // Asks for both IDs but gets one row: "u1" was stored under s1 and cannot be seen from s2.
  auto picked = relation.GetRelationAccounts(s2, {"u1", "u2"});
  ASSERT_TRUE(picked);
  ASSERT_EQ(picked->size(), 1u);
  EXPECT_EQ(picked->front().AccountId, "u2");
  // Checked before the store is closed, so it covers only the calls that should succeed.
  EXPECT_EQ(ErrorLines(), 0u);

  // A closed store's failure comes back unchanged.
  ASSERT_EQ(store->Close(nullptr), nullptr);
  // The failure must reach the caller as an error, unlike the empty list given when there is no
  // store.
  EXPECT_FALSE(relation.ListRelationAccounts(s1).has_value());
}

}  // namespace
}  // namespace pc::relation::testing
