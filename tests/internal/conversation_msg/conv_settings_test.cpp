/*
 * Runs the draft, settings, patch and hide calls of the conversation engine against rows in a
 * local store and a scripted HTTP node. Drafts, patches and hiding change the stored row directly,
 * while SetConversation only sends a request and leaves the row alone. Tests put a row in first,
 * since a draft or setting for a conversation without one fails. They then read back the row, the
 * requests logged by the node, or the events the engine posted.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "compat/vymodel/conversation.h"
#include "host_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

constexpr const char* kSetPath = "/platform/space/conversation/set";

class SettingsTest : public HostFixture {
 protected:
  // Keeps the order of the node's log, so the index of a body is the number of the set request.
  std::vector<nlohmann::json> SetBodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : node_->log().Snapshot()) {
      if (r.path == kSetPath) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  // A stored group row with settings the server requests never change here.
  LocalConversation StoreGroup() {
    auto row = Row(101, "g1");
    row.ShowName = "Group";
    row.IsPinned = 0;
    row.RecvOpt = 0;
    Store(row);
    // Returns the row as read back from the store, so a later equality check compares two stored
    // forms and not an in-memory row with a stored one.
    return Stored(101, "g1");
  }
};

TEST_F(SettingsTest, DraftIsWrittenOrClearedAndReportedOnce) {
  auto row = Row(101, "g1");
  row.LocalDraftText = "old";
  row.LocalDraftTextTime = 5;
  Store(row);

  ASSERT_EQ(engine->SetConversationDraftLocal(Ctx(), 101, " g1 ", "typing…", /*report=*/false), nullptr);
  EXPECT_EQ(Stored(101, "g1").LocalDraftText, "typing…");
  EXPECT_GT(Stored(101, "g1").LocalDraftTextTime, 0);
  EXPECT_TRUE(Posted().empty());

  // Empty text clears the draft and resets its time to 0. This variant also posts an event, unlike
  // the local call with report false above.
  ASSERT_EQ(engine->SetConversationDraft(Ctx(), 101, "g1", ""), nullptr);
  EXPECT_EQ(Stored(101, "g1").LocalDraftText, "");
  EXPECT_EQ(Stored(101, "g1").LocalDraftTextTime, 0);
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto& node = Node(posted[0]);
  EXPECT_EQ(node.Action, ConvActChangedByKeys);
  EXPECT_EQ(node.ConID, "");
  // The pointer form of any_cast gives null on a type mismatch. It matches the exact type only, so
  // the poster and the event handler must both use std::vector<LocalConvKey>.
  const auto* keys = std::any_cast<std::vector<LocalConvKey>>(&node.Args);
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].ConvId, "g1");
  EXPECT_EQ((*keys)[0].ConvType, 101);

  // The event loop reports the row with its draft gone.
  engine->doUpdateConversation(posted[0]);
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // On a mutable JSON object operator[] yields null for a key that is absent, so a report that
  // omits draftText passes as well as one that sets it to null.
  EXPECT_EQ(nlohmann::json::parse(calls[0].second)[0]["draftText"], nullptr);
}

TEST_F(SettingsTest, DraftOfAMissingConversationFailsAndReportsNothing) {
  EXPECT_NE(engine->SetConversationDraft(Ctx(), 100, "nobody", "x"), nullptr);
  auto empty = engine->SetConversationDraft(Ctx(), 100, " ", "x");
  EXPECT_TRUE(Says(empty, "conv key empty")) << errs::Text(empty);
  EXPECT_TRUE(Posted().empty());
}

TEST_F(SettingsTest, SettingsReachTheServerWithOnlyTheKeysThatWereSet) {
  const auto before = StoreGroup();
  devnode::EnvelopeAnswer answer;
  // The answer claims the row is pinned, while the stored row has 0. Any attempt to apply the
  // answer would show in the comparison at the end.
  answer.data = R"({"conversation":{"convId":"g1","convType":101,"isPinned":1}})";
  node_->Script(kSetPath, answer);

  vymodel::SetConversationsReq pinOnly;
  pinOnly.isPinned = 1;
  ASSERT_EQ(engine->SetConversation(Ctx(), 101, "g1", &pinOnly), nullptr);

  // Key fields set in the request win over the arguments: the call names g1, but the body carries
  // u7 and type 100. The arguments only fill in what the request leaves out.
  vymodel::SetConversationsReq named;
  named.spaceId = "s9";
  named.convId = "u7";
  named.convType = 100;
  named.recvOpt = 2;
  // A setting that is set to false must still be sent; only one that was never set is left out of
  // the body.
  named.hide = false;
  ASSERT_EQ(engine->SetConversation(Ctx(), 101, "g1", &named), nullptr);

  ASSERT_EQ(engine->SetConversation(Ctx(), 101, "g1", nullptr), nullptr);

  auto bodies = SetBodies();
  ASSERT_EQ(bodies.size(), 3u);
  // spaceId as the HTTP client stamps it for a request without one.
  EXPECT_EQ(bodies[0],
            (nlohmann::json{{"spaceId", "space-cfg"}, {"convId", "g1"}, {"convType", 101}, {"isPinned", 1}}));
  EXPECT_EQ(bodies[1],
            (nlohmann::json{{"spaceId", "s9"}, {"convId", "u7"}, {"convType", 100}, {"recvOpt", 2}, {"hide", false}}));
  EXPECT_EQ(bodies[2], (nlohmann::json{{"spaceId", "space-cfg"}, {"convId", "g1"}, {"convType", 101}}));
  // The answer is not applied: the host patches the row afterwards.
  EXPECT_EQ(Stored(101, "g1"), before);
  EXPECT_TRUE(Posted().empty());
}

TEST_F(SettingsTest, ServerErrorComesBackUnchangedAndTheRowIsUntouched) {
  const auto before = StoreGroup();
  node_->ScriptError(kSetPath, 1234, "setting refused");
  vymodel::SetConversationsReq req;
  req.hide = true;
  auto err = engine->SetConversation(Ctx(), 101, "g1", &req);
  ASSERT_NE(err, nullptr);
  ASSERT_TRUE(errs::AsCodeError(err));
  EXPECT_EQ(errs::AsCodeError(err)->Code(), 1234);
  EXPECT_TRUE(Says(err, "setting refused")) << errs::Text(err);
  EXPECT_EQ(Stored(101, "g1"), before);
  EXPECT_EQ(SetBodies().size(), 1u);  // written once, never repeated

  // Without a stored row nothing is sent.
  EXPECT_NE(engine->SetConversation(Ctx(), 100, "nobody", &req), nullptr);
  EXPECT_EQ(SetBodies().size(), 1u);
}

TEST_F(SettingsTest, SyncLockIsFreeWhileTheServerAnswers) {
  StoreGroup();
  network::APIClientSettings patient;
  // The client timeout is longer than the two-minute delay, so the request cannot end on its own
  // while the lock is being tested.
  patient.timeout = std::chrono::minutes(5);
  UseSettings(patient);
  // Held far beyond the waits below; the node's stop cuts it short.
  devnode::EnvelopeAnswer held;
  held.delay = std::chrono::minutes(2);
  node_->Script(kSetPath, held);

  vymodel::SetConversationsReq req;
  req.isPinned = 1;
  std::thread setter([&] { (void)engine->SetConversation(Ctx(), 101, "g1", &req); });
  // The other thread may start only once the request has arrived; otherwise it could take the lock
  // before the setter had reached the point under test.
  ASSERT_TRUE(node_->log().WaitForCount(1));

  // The inbound pipeline's writer gets the lock while the request is still at the server.
  std::promise<void> locked;
  std::thread inbound([&] {
    engine->lockConvSync(nullptr, "inbound");
    engine->unlockConvSync(nullptr, "inbound");
    locked.set_value();
  });
  // Twenty seconds is well inside the two-minute delay, so getting the lock in time means the
  // request was still unanswered.
  const bool gotLock = locked.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Stopping the node ends the pending request. It has to come before the joins, which would
  // otherwise wait out the delay.
  node_->Stop();
  setter.join();
  inbound.join();
  EXPECT_TRUE(gotLock) << "the sync lock was held across the request";
}

TEST_F(SettingsTest, PatchWritesColumnsButNeverTheKey) {
  StoreGroup();
  const ColumnMap empty;
  // With no columns to write the call succeeds before it looks at the key, so even type 0 and an
  // empty identifier pass.
  for (auto* fields : {static_cast<const ColumnMap*>(nullptr), &empty}) {
    EXPECT_EQ(engine->PatchLocalConversationFields(Ctx(), 0, "", fields), nullptr);
  }

  ColumnMap patch{{"is_pinned", 1}, {"recv_opt", 2}};
  ASSERT_EQ(engine->PatchLocalConversationFields(Ctx(), 101, " g1 ", &patch), nullptr);
  EXPECT_EQ(Stored(101, "g1").IsPinned, 1);
  EXPECT_EQ(Stored(101, "g1").RecvOpt, 2);
  const auto before = Stored(101, "g1");

  // Refused before the store is asked: the same answer without a store.
  for (bool withStore : {true, false}) {
    engine->SetDataBase(withStore ? store : nullptr);
    for (const char* column : {"space_id", "conv_id", "conv_type"}) {
      // An allowed column travels with the forbidden one, so the later comparison also shows that
      // nothing of a refused patch is written.
      ColumnMap moving{{"show_name", "x"}, {column, column == std::string("conv_type") ? nlohmann::json(100) : "g2"}};
      auto err = engine->PatchLocalConversationFields(Ctx(), 101, "g1", &moving);
      EXPECT_EQ(Code(err), 10002) << column;
      EXPECT_TRUE(Says(err, "key column cannot be patched")) << errs::Text(err);
      EXPECT_TRUE(Says(err, column)) << errs::Text(err);
    }
  }
  engine->SetDataBase(store);
  EXPECT_EQ(Stored(101, "g1"), before);

  // Column names are part of the patch, so one that is no known column has to fail instead of
  // reaching the SQL text.
  ColumnMap unknown{{"show_name; drop table x", "y"}};
  EXPECT_NE(engine->PatchLocalConversationFields(Ctx(), 101, "g1", &unknown), nullptr);
  ColumnMap name{{"show_name", "New"}};
  EXPECT_TRUE(Says(engine->PatchLocalConversationFields(Ctx(), 101, "", &name), "conv key empty"));
  EXPECT_EQ(Stored(101, "g1"), before);
}

TEST_F(SettingsTest, HidingClearsPreviewTimeAndDraft) {
  for (const char* id : {"g1", "g2"}) {
    auto row = Row(101, id);
    row.LastMessage = R"({"clientMsgID":"m"})";
    row.LastMsgSendTime = 9;
    row.LocalDraftText = "d";
    row.LocalDraftTextTime = 9;
    row.ShowName = "kept";
    Store(row);
  }
  // Hiding one conversation leaves g2 as it was; the row itself stays and keeps its name.
  ASSERT_EQ(engine->HideConversation(Ctx(), 101, "g1"), nullptr);
  auto hidden = Stored(101, "g1");
  EXPECT_EQ(hidden.LastMessage, "");
  EXPECT_EQ(hidden.LastMsgSendTime, 0);
  EXPECT_EQ(hidden.LocalDraftText, "");
  EXPECT_EQ(hidden.ShowName, "kept");
  EXPECT_EQ(Stored(101, "g2").LastMsgSendTime, 9);
  ASSERT_EQ(engine->HideAllConversations(Ctx()), nullptr);
  EXPECT_EQ(Stored(101, "g2").LastMsgSendTime, 0);
  EXPECT_TRUE(Says(engine->HideConversation(Ctx(), 101, ""), "conv key empty"));
}

}  // namespace
}  // namespace pc::conversation_msg::testing
