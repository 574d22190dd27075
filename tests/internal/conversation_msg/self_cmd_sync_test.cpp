/*
 * Checks how commands kept in the account's own "self_cmd_sync" conversation (type 999) are parsed
 * and caught up on. A catch-up compares that conversation's stored max_t_seq, the target, with the
 * applied sequence in the version table, pulls pages from the development node when behind, and
 * folds each command into the stored messages. The applied sequence is saved only where the pulled
 * pages leave no gap. Tests set this state with NotFresh, Applied and Target, put commands on the
 * node, run the engine, and then read the saved sequence, the number of pulls, the logged mode and
 * the deleted messages.
 */
#include <gtest/gtest.h>

#include <thread>

#include "compat/vymodel/conversation.h"
#include "inbound_fixture.h"
#include "pkg/converter/converter.h"
#include "self_cmd_wire.h"

namespace pc::conversation_msg::testing {
namespace {

constexpr const char* kPullPath = "/platform/space/msg/pull_msg_result";

TEST(ParseSelfCmdPayload, ReadsOnlyCommandsWithATargetAndAnOperation) {
  // A JSON string is taken over as it is and anything else is dumped, which lets the last refused
  // case pass in text that is not JSON.
  auto record = [](nlohmann::json data, int32_t contentType = 110) {
    sdk_struct::MsgStruct m;
    m.ContentType = contentType;
    m.CustomElem = sdk_struct::CustomElem{data.is_string() ? data.get<std::string>() : data.dump(), "", ""};
    return m;
  };
  nlohmann::json payload = {{"spaceId", "s1"}, {"convId", "u2"}, {"convType", 100}, {"msgId", " m1 "},
                            {"operateType", " delete "}};
  // Blanks around the custom id, the message id and the operation are dropped.
  auto ok = parseSelfCmdPayload(record({{"customId", " self_cmd_sync "}, {"customData", payload}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->MsgId, "m1");
  EXPECT_EQ(ok->OperateType, "delete");
  EXPECT_EQ(ok->ConvId, "u2");
  EXPECT_EQ(ok->ConvType, 100);

  auto unknownOp = payload;
  // An operation has to be present but need not be a known one; the parser leaves that judgement
  // to later steps.
  unknownOp["operateType"] = "pin";
  EXPECT_TRUE(parseSelfCmdPayload(record({{"customId", "self_cmd_sync"}, {"customData", unknownOp}})));

  auto noOp = payload;
  noOp.erase("operateType");
  // Each entry fails for one reason. The custom id and the payload of "not custom" are fine, and
  // only the content type 101 rules it out.
  struct Case {
    const char* name;
    sdk_struct::MsgStruct msg;
  } refused[] = {
      {"other custom id", record({{"customId", "other"}, {"customData", payload}})},
      {"empty custom data", record({{"customId", "self_cmd_sync"}, {"customData", ""}})},
      {"no operation", record({{"customId", "self_cmd_sync"}, {"customData", noOp}})},
      {"not custom", record({{"customId", "self_cmd_sync"}, {"customData", payload}}, 101)},
      {"data not JSON", record(nlohmann::json("{broken"))},
  };
  for (const auto& c : refused) EXPECT_FALSE(parseSelfCmdPayload(c.msg)) << c.name;
}

class SelfCmdSyncTest : public InboundFixture {
 protected:
  void SetUp() override {
    InboundFixture::SetUp();
    ctx = Ctx("op-1", kSpace);
  }
  devnode::ConvKey CmdKey() const { return devnode::MakeConvKey(kSpace, 999, "self_cmd_sync"); }
  void ServerHas(const protocol::sdkws::MsgData& m) { node_->messages().Append(CmdKey(), m); }
  // The stored command conversation with this target.
  void Target(int64_t maxTSeq) {
    auto row = Row(999, "self_cmd_sync");
    row.MaxTSeq = maxTSeq;
    // Tests may raise the target again later, so an existing row gets only its max_t_seq changed.
    if (store->GetConversation(nullptr, "self_cmd_sync", 999)) {
      ASSERT_EQ(store->UpdateColumnsConversation(nullptr, "self_cmd_sync", 999, {{"max_t_seq", maxTSeq}}), nullptr);
    } else {
      Store(row);
    }
  }
  // The row removed here is kept under the bare account "u1", while the applied sequence that
  // Applied writes is kept under "s1|u1".
  void NotFresh() { ASSERT_EQ(store->DeleteVersionSync(nullptr, "self_cmd_sync", "u1"), nullptr); }
  void Applied(int64_t seq) {
    model_struct::LocalVersionSync row;
    row.Table = "self_cmd_sync";
    row.EntityID = "s1|u1";
    row.Version = static_cast<uint64_t>(seq);
    ASSERT_EQ(store->SetVersionSync(nullptr, row), nullptr);
  }
  int64_t AppliedNow() { return engine->selfCmdSyncState(ctx).applied; }
  size_t Pulls() {
    size_t n = 0;
    for (const auto& r : node_->log().Snapshot()) n += r.path == kPullPath;
    return n;
  }
  // One entry for each logged watermark decision, in the order in which the runs made them.
  std::vector<std::string> Modes() {
    std::vector<std::string> out;
    for (const auto& e : Records("self_cmd_sync watermark")) out.push_back(e.fields.at("mode").get<std::string>());
    return out;
  }
  // Targets u2's messages t<seq> by commands <seq> from `from` to `to`, all stored here.
  void CommandsDeleting(int64_t from, int64_t to) {
    // The test decides whether u2's conversation already has a row; a second insert is avoided.
    if (!store->GetConversation(nullptr, "u2", 100)) Store(Row(100, "u2"));
    for (int64_t s = from; s <= to; ++s) {
      const std::string target = "t" + std::to_string(s);
      StoreMsg(100, "u2", Msg(target, s));
      ServerHas(SelfCmd(s, target, "delete"));
    }
  }
  // A deleted message keeps its row, with status 4.
  bool Deleted(int64_t s) { return StoredMsg(100, "u2", "t" + std::to_string(s))->Status == 4; }

  ccontext::ContextPtr ctx;
};

TEST_F(SelfCmdSyncTest, FreshDeviceSavesTheTargetWithoutPulling) {
  // NotFresh is not called, so the device still counts as fresh and takes over 500 without asking
  // for the commands below it.
  Target(500);
  engine->syncSelfCmdIfAheadOnLock(ctx);
  EXPECT_EQ(AppliedNow(), 500);
  EXPECT_EQ(Pulls(), 0u);
  EXPECT_EQ(Modes(), std::vector<std::string>{"skip"});
  // The device is no longer fresh once a sequence is applied.
  EXPECT_FALSE(engine->selfCmdSyncState(ctx).fresh);
}

TEST_F(SelfCmdSyncTest, FirstCatchUpFoldsFromTheNewestPageAndSavesTheHighest) {
  NotFresh();
  CommandsDeleting(1, 4);
  Target(3);
  // Two messages a page, always "more": the pages walk down until one repeats its start.
  node_->messages().SetPullMode({.always_has_more = true, .max_msgs = 2});
  engine->syncSelfCmdIfAheadOnLock(ctx);
  for (int s = 1; s <= 4; ++s) EXPECT_TRUE(Deleted(s)) << s;
  // The highest sequence that was folded is saved, even above the target of 3. The three pulls are
  // the page with 3 and 4, the page with 1 and 2, and the one that brings nothing older.
  EXPECT_EQ(AppliedNow(), 4);
  EXPECT_EQ(Pulls(), 3u);
  EXPECT_EQ(msgListener->Of("OnMsgDeleted").size(), 4u) << "each delete reported once";
}

TEST_F(SelfCmdSyncTest, FirstCatchUpStopsAtThePageCapWithoutSaving) {
  NotFresh();
  // One command more than the cap allows at one message a page, so the walk down cannot reach
  // sequence 1. The target message "t" is not stored, so each folded command leaves one record
  // that can be counted.
  for (int64_t s = 1; s <= kSelfCmdPageCap + 1; ++s) ServerHas(SelfCmd(s, "t", "partRead"));
  Target(kSelfCmdPageCap + 1);
  node_->messages().SetPullMode({.always_has_more = true, .max_msgs = 1});
  engine->syncSelfCmdIfAheadOnLock(ctx);
  EXPECT_EQ(Pulls(), static_cast<size_t>(kSelfCmdPageCap));
  EXPECT_EQ(AppliedNow(), 0);
  EXPECT_EQ(Records("self_cmd_sync pull page cap").size(), 1u);
  // Each command is folded once per page, not again after storing it.
  EXPECT_EQ(Records("self_cmd_sync local msg missing").size(), static_cast<size_t>(kSelfCmdPageCap));
}

TEST_F(SelfCmdSyncTest, IncrementalCatchUpSavesOnlyAcrossNoGap) {
  NotFresh();
  Applied(100);
  CommandsDeleting(101, 120);
  Target(130);
  engine->syncSelfCmdIfAheadOnLock(ctx);
  // The pages start at 101, right after the applied 100, so the sequence moves up to 120, the last
  // command received, and not to the target of 130.
  EXPECT_EQ(AppliedNow(), 120);
  EXPECT_TRUE(Deleted(120));
  EXPECT_EQ(Modes(), std::vector<std::string>{"newer"});
}

TEST_F(SelfCmdSyncTest, IncrementalCatchUpEndsWhenThePageRepeatsItsStart) {
  NotFresh();
  Applied(100);
  CommandsDeleting(101, 105);
  Target(130);
  // The server always has "more" and names the same cursor again.
  node_->messages().SetPullMode({.always_has_more = true, .repeat_cur_seq = true});
  engine->syncSelfCmdIfAheadOnLock(ctx);
  EXPECT_EQ(Pulls(), 1u);
  // The single page still joins up with 100, so its end is saved although the server claims to
  // have more.
  EXPECT_EQ(AppliedNow(), 105);
}

TEST_F(SelfCmdSyncTest, PageStartingAfterAGapIsFoldedButNotSaved) {
  NotFresh();
  Applied(100);
  CommandsDeleting(101, 120);
  Target(130);
  // The first page now starts at 105 where 101 was due. Its commands take effect, but the applied
  // sequence stays at 100, so 101 to 104 still count as not applied.
  node_->messages().SetPullMode({.omit_seqs = {101, 102, 103, 104}});
  engine->syncSelfCmdIfAheadOnLock(ctx);
  EXPECT_EQ(AppliedNow(), 100);
  EXPECT_TRUE(Deleted(105));
  EXPECT_FALSE(Deleted(101));
}

TEST_F(SelfCmdSyncTest, NoSpaceRefusesEverySave) {
  // The store always names a space (an empty one is the main space): without a store and a bound
  // space there is none.
  auto storeless = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                                 ConversationOptions{clock, nullptr});
  storeless->SetLoginUserID("u1");
  auto unbound = Ctx("op-1");
  // Space and account together form the key of the saved sequence; without a space the key is
  // empty and the save is skipped with a record.
  EXPECT_EQ(storeless->selfCmdWatermarkEntity(unbound), "");
  storeless->saveSelfCmdAppliedSeq(unbound, 7);
  EXPECT_EQ(Records("self_cmd_sync save applied seq skipped: space missing").size(), 1u);
  // With the store's space the entity is space and account.
  EXPECT_EQ(engine->selfCmdWatermarkEntity(unbound), "s1|u1");
  // A lower sequence never replaces a higher one.
  engine->saveSelfCmdAppliedSeq(ctx, 9);
  engine->saveSelfCmdAppliedSeq(ctx, 5);
  EXPECT_EQ(AppliedNow(), 9);
}

TEST_F(SelfCmdSyncTest, FailedHttpPageWithoutALongConnectionSavesNothing) {
  NotFresh();
  CommandsDeleting(1, 2);
  Target(2);
  node_->messages().SetPullMode({.http_failure = true});
  // The HTTP failure leads to the long connection, which does not exist here, so the first page
  // fails as a whole and neither a message nor the applied sequence changes.
  engine->syncSelfCmdIfAheadOnLock(ctx);
  EXPECT_EQ(Records("HTTP pull_msg_result failed, fallback WS wantUi").size(), 1u);
  EXPECT_EQ(Records("self_cmd_sync first catch-up pull failed").size(), 1u);
  EXPECT_EQ(AppliedNow(), 0);
  EXPECT_FALSE(Deleted(1));
}

TEST_F(SelfCmdSyncTest, TwoTriggersRunOneAfterTheOther) {
  NotFresh();
  CommandsDeleting(1, 3);
  Target(3);
  std::thread a([&] { engine->syncSelfCmdIfAheadOnLock(ctx); });
  std::thread b([&] { engine->syncSelfCmdIfAheadOnLock(ctx); });
  a.join();
  b.join();
  auto modes = Modes();
  // Either thread may come first, so the modes are sorted. The first run pulls and saves 3; the
  // second waits for it, finds nothing left to do and logs "caught_up".
  std::sort(modes.begin(), modes.end());
  EXPECT_EQ(modes, (std::vector<std::string>{"caught_up", "older"}));
  EXPECT_EQ(Pulls(), 1u);
  EXPECT_EQ(msgListener->Of("OnMsgDeleted").size(), 3u);
}

TEST_F(SelfCmdSyncTest, OnlineFillCatchesUpBeforeTheBatch) {
  NotFresh();
  CommandsDeleting(1, 2);
  Target(2);
  engine->maybeFillSelfCmdBeforeApply(ctx, "not-the-command-conversation", {SelfCmd(9, "x", "delete")});
  EXPECT_EQ(Pulls(), 0u);
  // The batch holds only command 2 while nothing has been applied yet. That t1 is deleted too
  // shows that the earlier command was pulled.
  engine->maybeFillSelfCmdBeforeApply(ctx, engine->selfCmdConversationID(), {SelfCmd(2, "t2", "delete")});
  EXPECT_EQ(AppliedNow(), 2);
  EXPECT_TRUE(Deleted(1));
  ASSERT_EQ(Records("self_cmd_sync online").size(), 1u);
}

TEST_F(SelfCmdSyncTest, CatchUpAfterAConversationPullOutlivesTheCallerNotTheSignIn) {
  NotFresh();
  CommandsDeleting(1, 2);
  Target(2);
  vymodel::ConvVO cmdConv;
  cmdConv.spaceId = kSpace;
  cmdConv.convType = 999;
  cmdConv.convId = "self_cmd_sync";
  cmdConv.maxTSeq = 2;

  // The caller's call ends at once; the catch-up goes on with the caller's space.
  auto [caller, endCall] = ccontext::WithCancel(ctx);
  engine->maybeSyncSelfCmdAfterPull(caller, {cmdConv});
  endCall();
  // The catch-up runs in the background, so it must be joined before its results are read.
  engine->JoinSelfCmdCatchUps();
  EXPECT_EQ(AppliedNow(), 2);
  EXPECT_TRUE(Deleted(2));

  // After the sign-in has ended nothing more is pulled or written.
  auto [signIn, signOut] = ccontext::WithCancel(ccontext::Context::Background());
  engine->SetSignInContext(signIn);
  signOut();
  ServerHas(SelfCmd(3, "t3", "delete"));
  StoreMsg(100, "u2", Msg("t3", 3));
  cmdConv.maxTSeq = 3;
  // Target and server are both one ahead of the applied 2, so there would be work to do. `ctx`
  // itself is still alive, which leaves the ended sign-in as the only thing that can stop it.
  Target(3);
  // The first half of the test has pulled already, so only the difference counts.
  const size_t pulls = Pulls();
  engine->maybeSyncSelfCmdAfterPull(ctx, {cmdConv});
  engine->JoinSelfCmdCatchUps();
  EXPECT_EQ(Pulls(), pulls);
  EXPECT_EQ(AppliedNow(), 2);
  EXPECT_FALSE(Deleted(3));
}

}  // namespace
}  // namespace pc::conversation_msg::testing
