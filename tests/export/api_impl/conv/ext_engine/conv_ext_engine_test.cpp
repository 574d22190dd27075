// The extension record as the store keeps it (names, unreadable values, the older name), its lock
// under concurrent patches, and the synced draft of the call interface.
#include "../active_engine/active_engine_fixture.h"

#include <memory>
#include <thread>
#include <vector>

#include "answer_recorder.h"
#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "export/api_impl/conv/ext/conv_ext_lock.h"
#include "export/api_impl/conv/ext/conv_ext_record.h"
#include "export/api_impl/conv/ext/install.h"
#include "export/api_impl/conv/ops/conv_ids.h"
#include "export/api_impl/conv/ops/install.h"
#include "tools/devnode/conversation_routes.h"

namespace pc::api_impl::conv_ext {
namespace {

using conv_active::ActiveEngineTest;
using nlohmann::json;
using test_support::Answer;
using test_support::AnswerRecorder;

// Exercises the extension settings of conversations, and the calls that use them, over a running
// engine and its key-value store. Tests go two ways: some call the load, save and patch functions
// directly with a record id, others send JSON parameters through ICore and wait for the answer in
// an AnswerRecorder. The second group calls WaitIdle after the answer, so work that follows an
// answer is done before records or host events are checked. SetUp must bring up the base engine
// before it installs the conversation functions that ICore calls reach.
class ConvExtEngineTest : public ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // installs would go on without a working engine.
    if (HasFatalFailure()) return;
    conv_ops::Install();
    Install();
  }
  // Built by hand instead of from the instance, so a test can name a second account that has no
  // instance here.
  static ConvExtRecordId Id(const std::string& engineId, const std::string& account = "acc1") {
    return ConvExtRecordId{"n1", account, engineId};
  }
  // The count covers the host's whole life, so a test compares it with a value taken earlier.
  size_t ChangeEvents() { return real_.host->count("OnFolderConvListChanged"); }
};

TEST_F(ConvExtEngineTest, RecordsReadAsObjectsAndPatchesKeepEveryOtherKey) {
  // Missing, unreadable and non-object values read as an empty object.
  EXPECT_EQ(loadConvExtConfig(Id("main|none_101")), json::object());
  // The first text is no JSON at all; the other three parse but are not objects. They are put
  // straight into the store, under the key the load will look up.
  for (const char* stored : {"{broken", "null", "[1,2]", "7"}) {
    ASSERT_EQ(kv::PutBytes(kv::kScopeConvExt, Id("main|odd_101").storedKey(), std::string(stored)), nullptr);
    EXPECT_EQ(loadConvExtConfig(Id("main|odd_101")), json::object()) << stored;
  }
  EXPECT_EQ(loadConvExtConfig(convExtRecordIdOf(&Inst(), "  ")), json::object());
  // A blank conversation id reads as an empty record but cannot be saved: the save answers with
  // code 50120.
  const auto blank = saveConvExtConfig(convExtRecordIdOf(&Inst(), " "), nullptr);
  ASSERT_NE(blank, nullptr);
  errcode::CompatErrorPtr coded;
  ASSERT_TRUE(errcode::AsCompatError(blank, &coded));
  EXPECT_EQ(coded->Code, 50120);

  const auto id = Id("main|g1_101");
  ASSERT_EQ(patchConvExtConfig(id, {{"maintainDay", 7}}).second, nullptr);
  ASSERT_EQ(patchConvExtConfig(id, {{"showBanner", false}}).second, nullptr);
  // A patch replaces the keys it names and keeps the rest: maintainDay goes from 7 to 30,
  // recvTransSwitch is added and showBanner stays false. The returned object must equal what a new
  // load reads.
  const auto [merged, err] = patchConvExtConfig(id, {{"recvTransSwitch", true}, {"maintainDay", 30}});
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(merged, (json{{"maintainDay", 30}, {"showBanner", false}, {"recvTransSwitch", true}}));
  EXPECT_EQ(loadConvExtConfig(id), merged);
  // The instance's record of an id names its node and account; a padded id names the same record.
  const auto own = convExtRecordIdOf(&Inst(), " main|g1_101 ");
  EXPECT_EQ(own.engineConvId, "main|g1_101");
  EXPECT_EQ(own.storedKey(), Inst().selectNodeId() + "/" + Inst().selectAccountId() + "/main|g1_101");
}

TEST_F(ConvExtEngineTest, AGroupsRecordBelongsToOneAccountAndAnOlderRecordStillCounts) {
  // Two accounts of the process with an equally named group keep their own records.
  ASSERT_EQ(patchConvExtConfig(Id("main|shared_101", "acc1"), {{"maintainDay", 1}}).second, nullptr);
  // Node and engine id are the same and just the account differs; without the account in the key
  // this patch would turn the first record's 1 into 2.
  ASSERT_EQ(patchConvExtConfig(Id("main|shared_101", "acc2"), {{"maintainDay", 2}}).second, nullptr);
  EXPECT_EQ(loadConvExtConfig(Id("main|shared_101", "acc1")).value("maintainDay", 0), 1);
  EXPECT_EQ(loadConvExtConfig(Id("main|shared_101", "acc2")).value("maintainDay", 0), 2);
  EXPECT_NE(Id("main|shared_101", "acc1").storedKey(), Id("main|shared_101", "acc2").storedKey());

  // A record stored under the bare engine id is read while the new name holds none; the next
  // patch writes the whole of it under the new name.
  ASSERT_EQ(kv::PutBytes(kv::kScopeConvExt, "main|old_101", std::string(R"({"showBanner":false})")), nullptr);
  EXPECT_EQ(loadConvExtConfig(Id("main|old_101")), (json{{"showBanner", false}}));
  ASSERT_EQ(patchConvExtConfig(Id("main|old_101"), {{"maintainDay", 3}}).second, nullptr);
  // Read from the store under the new key, because loadConvExtConfig could still answer from the
  // older name and hide a missing write.
  auto renamed = kv::GetBytes(kv::kScopeConvExt, Id("main|old_101").storedKey());
  ASSERT_TRUE(renamed);
  EXPECT_EQ(json::parse(*renamed), (json{{"showBanner", false}, {"maintainDay", 3}}));
}

TEST_F(ConvExtEngineTest, FiftyConcurrentPatchesOfOneRecordAllSurvive) {
  const auto id = Id("main|busy_101");
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i) {
    writers.emplace_back([id, i] {
      // The caller takes the lock, and it must cover the whole patch. A patch reads the record,
      // merges and writes it back, so two patches starting from the same record would lose the key
      // of whichever wrote first.
      auto lock = lockConvExtConfig(id);
      (void)patchConvExtConfig(id, {{"k" + std::to_string(i), i}});
    });
  }
  for (auto& t : writers) t.join();
  const json record = loadConvExtConfig(id);
  // Every writer adds a key of its own, k0 to k49, so 50 keys prove that no write was lost.
  EXPECT_EQ(record.size(), 50u) << record.dump();
  // A blank id takes no lock: two of them at once do not wait for each other.
  auto first = lockConvExtConfig(convExtRecordIdOf(&Inst(), " "));
  // The first result is still alive here; if blank ids shared a real lock, this call would wait on
  // its own thread and not return.
  auto second = lockConvExtConfig(convExtRecordIdOf(&Inst(), ""));
  EXPECT_FALSE(first.owns_lock());
  EXPECT_FALSE(second.owns_lock());
}

TEST_F(ConvExtEngineTest, ASyncedDraftOfTheOpenConversationWaitsForTheSwitchAnotherIsShownAtOnce) {
  StoreRow(Row(100, "peer-open"));
  StoreRow(Row(100, "peer-other"));
  vymodel::ConvUniqueModel open;
  open.nodeId = Inst().selectNodeId();
  open.spaceId = "main";
  open.convType = 100;
  open.convId = "peer-open";
  conv_active::setActiveConv(Inst(), open);
  auto draft = [&](const std::string& peer) {
    auto rec = std::make_shared<AnswerRecorder>();
    const json params{{"nodeId", "x"}, {"spaceId", "main"}, {"convType", 100}, {"convId", peer},
                      {"draftTextMsg", "draft of " + peer}};
    static_cast<api_intf::ICore&>(*real_.core).ConvSetDraft(params.dump(), "t-draft", rec);
    Answer a = rec->Wait();
    // The answer can arrive before the work behind it is finished; without this wait, the check
    // that no event came could pass too early.
    WaitIdle();
    return a;
  };
  const size_t before = ChangeEvents();
  const Answer a = draft("peer-open");
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_EQ(json::parse(a.data), (json{{"ok", true}}));
  EXPECT_EQ(ChangeEvents(), before);
  // Reading the mark also uses it up, which is why the check after the other peer's draft can
  // expect false.
  EXPECT_TRUE(conv_active::consumeDraftHasChange(Inst()));

  ASSERT_TRUE(draft("peer-other").ok);
  EXPECT_TRUE(real_.host->WaitCount("OnFolderConvListChanged", before + 1));
  EXPECT_FALSE(conv_active::consumeDraftHasChange(Inst()));

  auto blank = std::make_shared<AnswerRecorder>();
  static_cast<api_intf::ICore&>(*real_.core)
      .ConvSetDraft(json{{"spaceId", "main"}, {"convType", 100}, {"convId", " "}}.dump(), "t-blank", blank);
  // The blank id is refused with the same code as a direct save of a blank record.
  EXPECT_EQ(blank->Wait().code, 50120);
}


TEST_F(ConvExtEngineTest, TheNewestActiveChatPassesOverNewerSpecialConversations) {
  auto call = [&](const std::string& params) {
    auto rec = std::make_shared<AnswerRecorder>();
    static_cast<api_intf::ICore&>(*real_.core).ConvGetRecentActive(params, "t-recent", rec);
    Answer a = rec->Wait();
    WaitIdle();
    return a;
  };
  auto special = [&](int32_t type, const std::string& id, int64_t time) {
    auto row = Row(type, id);
    row.LastMsgSendTime = time;
    StoreRow(row);
  };
  special(200, "memos", 9000);
  special(201, "notification", 8000);
  special(202, "announce", 7000);
  // So far just the three special conversations are stored. Finding no chat to offer is a success
  // with empty data, not an error.
  const Answer none = call(R"({"nodeId":"n0"})");
  ASSERT_TRUE(none.ok) << none.text();
  EXPECT_EQ(none.data, "");

  special(100, "peer-first", 5000);
  special(101, "g-equal", 5000);  // same time: the engine's order decides
  special(100, "peer-old", 100);
  const Answer recent = call(R"({"nodeId":"n0"})");
  ASSERT_TRUE(recent.ok) << recent.text();
  const json model = json::parse(recent.data);
  EXPECT_EQ(model.value("nodeId", ""), Inst().selectNodeId());
  // Both chats have time 5000, so either may win. The chat at 100 is too old, and the special ones
  // must lose although their times, 7000 to 9000, are newer.
  EXPECT_TRUE(model.value("convId", "") == "peer-first" || model.value("convId", "") == "g-equal") << recent.data;
  EXPECT_NE(model.value("convType", 0), 200);
}

TEST_F(ConvExtEngineTest, ARefusedOrFailedSettingLeavesTheRecordAsTheRulesSay) {
  // Takes a pointer to an ICore method, so one helper serves settings that share the same
  // parameter and answer form.
  auto call = [&](auto method, const json& params) {
    auto rec = std::make_shared<AnswerRecorder>();
    (static_cast<api_intf::ICore&>(*real_.core).*method)(params.dump(), "t-ext", rec);
    Answer a = rec->Wait();
    WaitIdle();
    return a;
  };
  auto key = [](int32_t type, const std::string& id) {
    return json{{"nodeId", "x"}, {"spaceId", "main"}, {"convType", type}, {"convId", id}};
  };
  // Derives the engine id from space, type and id with the conversation functions' own helper, so
  // the check does not depend on a spelled-out key.
  auto record = [&](int32_t type, const std::string& id) {
    return loadConvExtConfig(convExtRecordIdOf(&Inst(), conv_ops::conversationIDForPath(&Inst(), "main", type, id)));
  };
  // Refused before the record is touched.
  EXPECT_EQ(call(&api_intf::ICore::ConvMarkAsUnread, key(200, "memos")).code, 50110);
  EXPECT_EQ(record(200, "memos"), json::object());
  auto shot = key(101, "g-shot");
  shot["screenshot"] = true;
  EXPECT_EQ(call(&api_intf::ICore::ConvSetScreenshotSwitch, shot).code, 50110);
  EXPECT_EQ(record(101, "g-shot"), json::object());

  // A failed extension sync is answered; the record keeps the mark.
  real_.node.conversations().Fail(devnode::ConversationRoutes::kExtConfigSetPath, 7301);
  const Answer failed = call(&api_intf::ICore::ConvMarkAsUnread, key(100, "peer-mark"));
  // Setting the code back to 0 ends the injected failure before the results are checked.
  real_.node.conversations().Fail(devnode::ConversationRoutes::kExtConfigSetPath, 0);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.code, 7301);
  // The mark is not rolled back when the node refuses the sync, so after a failure the local
  // record can differ from the node's.
  EXPECT_EQ(record(100, "peer-mark"), (json{{"markUnread", true}}));
  // One request in all: the two refused settings above sent nothing, and the failed sync was not
  // tried again.
  EXPECT_EQ(real_.node.conversations().Bodies(devnode::ConversationRoutes::kExtConfigSetPath).size(), 1u);
}

TEST_F(ConvExtEngineTest, ASearchAnswersTheModelOfTheConversationInItsSpace) {
  StoreRow(Row(100, "peer-search"));
  auto call = [&](const json& params) {
    auto rec = std::make_shared<AnswerRecorder>();
    static_cast<api_intf::ICore&>(*real_.core).ConvSearch(params.dump(), "t-search", rec);
    Answer a = rec->Wait();
    WaitIdle();
    return a;
  };
  const Answer found = call({{"nodeId", "x"}, {"spaceId", "main"}, {"convType", 100}, {"convId", "peer-search"}});
  ASSERT_TRUE(found.ok) << found.text();
  const json model = json::parse(found.data);
  EXPECT_EQ(model.value("convId", ""), "peer-search");
  EXPECT_EQ(model.value("showName", ""), "Peer");
  // The request named node "x", yet the model carries the node the instance has selected.
  EXPECT_EQ(model.value("nodeId", ""), Inst().selectNodeId());
  // Without a space the search is refused, although a row with this type and id is stored.
  EXPECT_EQ(call({{"convType", 100}, {"convId", "peer-search"}}).code, 50110);
}

}  // namespace
}  // namespace pc::api_impl::conv_ext
