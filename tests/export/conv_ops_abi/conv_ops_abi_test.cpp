// The calls on one conversation through the library's exports: what reaches the engine's route and
// the platform's, the stored row, the answer and the folder events of the host's "all" tab.
#include "conv_ops_host.h"

#include <chrono>

namespace pc::hostsim {
namespace {

using devnode::ConversationRoutes;


int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ConvOpsThroughTheLibrary : public ConvOpsHost<ConvOpsThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-ops";
};

TEST_F(ConvOpsThroughTheLibrary, UnpinReachesBothRoutesAndTheRowAndShowsTheItemEvenWhenThePlatformFails) {
  StoredChat("peer-pin");
  auto pin = Key(100, "peer-pin");
  pin["isPinned"] = true;
  ASSERT_EQ(Call("ConvPin", pin).code(), 0);
  ASSERT_TRUE(WaitForItem("peer-pin", [](const json& i) { return i.value("isPinned", false); }));
  EXPECT_EQ(Stored(100, "peer-pin")->isPinned, 1);

  host->node().conversations().Fail(ConversationRoutes::kSetPath, 7001);
  const size_t itemsBefore = Items("peer-pin").size();
  pin["isPinned"] = false;
  const Envelope unpinned = Call("ConvPin", pin);
  host->node().conversations().Fail(ConversationRoutes::kSetPath, 0);
  ASSERT_EQ(unpinned.code(), 0) << unpinned.text;
  EXPECT_EQ(Data(unpinned), (json{{"ok", true}}));

  const auto engine = EngineBodies(kEngineSet, "peer-pin");
  ASSERT_EQ(engine.size(), 2u);
  EXPECT_NE(engine[1].dump().find("\"isPinned\":0"), std::string::npos) << engine[1].dump();
  const auto platform = PlatformBodies(ConversationRoutes::kSetPath, "peer-pin");
  ASSERT_EQ(platform.size(), 2u);
  EXPECT_EQ(platform[1].value("isPinned", -1), 0);
  EXPECT_EQ(Stored(100, "peer-pin")->isPinned, 0);
  EXPECT_TRUE(WaitForItem("peer-pin", [](const json& i) { return !i.value("isPinned", true); }, itemsBefore));
}

TEST_F(ConvOpsThroughTheLibrary, HideFalseOnAShownChatSendsNothingAndHideTrueTakesItOffThePages) {
  StoredChat("peer-hide");
  auto hide = Key(100, "peer-hide");
  hide["hide"] = false;
  ASSERT_EQ(Call("ConvHide", hide).code(), 0);
  EXPECT_TRUE(EngineBodies(kEngineSet, "peer-hide").empty());
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kSetPath, "peer-hide").empty());

  const int64_t before = NowMs();
  hide["hide"] = true;
  const Envelope hidden = Call("ConvHide", hide);
  ASSERT_EQ(hidden.code(), 0) << hidden.text;
  ASSERT_EQ(EngineBodies(kEngineSet, "peer-hide").size(), 1u);
  ASSERT_EQ(PlatformBodies(ConversationRoutes::kSetPath, "peer-hide").size(), 1u);
  EXPECT_EQ(PlatformBodies(ConversationRoutes::kSetPath, "peer-hide")[0].value("hide", false), true);
  // The hide time is the node-adjusted clock: within the call, give or take the node's offset of 0.
  const auto row = Stored(100, "peer-hide");
  ASSERT_TRUE(row);
  EXPECT_GE(row->hideTime, before - 1000);
  EXPECT_LE(row->hideTime, NowMs() + 1000);
  EXPECT_TRUE(WaitForItem("peer-hide", [](const json&) { return true; }, 0, "OnFolderConvListDeleted"));
}

TEST_F(ConvOpsThroughTheLibrary, DeleteHidesAChatClearsAGroupWaitingForDeletionAndHidesTheNotifications) {
  // A single chat: hidden, its messages kept on the server.
  StoredChat("peer-del");
  ASSERT_EQ(Call("ConvDelete", Key(100, "peer-del")).code(), 0);
  EXPECT_GT(Stored(100, "peer-del")->hideTime, 0);
  EXPECT_TRUE(EngineBodies(kServerClear, "peer-del").empty());
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kDeletePath, "peer-del").empty());
  EXPECT_TRUE(WaitForItem("peer-del", [](const json&) { return true; }, 0, "OnFolderConvListDeleted"));

  // A group the account was removed from, stored from the node's record by the model read.
  Known(101, "g-removed", [](vymodel::ConvVO& vo) { vo.status = 2; });
  ASSERT_EQ(Call("ConvGetInfo", Key(101, "g-removed")).code(), 0);
  ASSERT_TRUE(Stored(101, "g-removed"));
  ASSERT_EQ(Stored(101, "g-removed")->status, 2);
  const Envelope cleared = Call("ConvDelete", Key(101, "g-removed"));
  ASSERT_EQ(cleared.code(), 0) << cleared.text;
  EXPECT_EQ(EngineBodies(kServerClear, "g-removed").size(), 1u);
  ASSERT_EQ(PlatformBodies(ConversationRoutes::kDeletePath, "g-removed").size(), 1u);
  EXPECT_EQ(Stored(101, "g-removed")->status, 0);
  EXPECT_TRUE(WaitForItem("g-removed", [](const json&) { return true; }, 0, "OnFolderConvListDeleted"));

  // The notification conversation waiting for deletion is only hidden.
  Known(201, "notification", [](vymodel::ConvVO& vo) { vo.status = 2; });
  ASSERT_EQ(Call("ConvGetInfo", Key(201, "notification")).code(), 0);
  ASSERT_EQ(Call("ConvDelete", Key(201, "notification")).code(), 0);
  const auto notes = Stored(201, "notification");
  ASSERT_TRUE(notes);
  EXPECT_GT(notes->hideTime, 0);
  EXPECT_TRUE(EngineBodies(kServerClear, "notification").empty());
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kDeletePath, "notification").empty());
}

TEST_F(ConvOpsThroughTheLibrary, ReadsAnswerTheirOwnForms) {
  // The receive option is a bare number.
  Known(100, "peer-opt", [](vymodel::ConvVO& vo) { vo.recvOpt = 2; });
  const Envelope opt = Call("ConvGetRecvOpt", Key(100, "peer-opt"));
  ASSERT_EQ(opt.code(), 0) << opt.text;
  EXPECT_EQ(opt.data(), "2");

  // A conversation that cannot be stored still has a model.
  const Envelope model = Call("ConvGetInfo", Key(300, "elsewhere"));
  ASSERT_EQ(model.code(), 0) << model.text;
  EXPECT_EQ(Data(model).value("convId", ""), "elsewhere");
  EXPECT_EQ(Data(model).value("nodeId", ""), "n1");
  EXPECT_FALSE(Stored(300, "elsewhere"));

  // "memos" sent as a single chat is ensured as memos.
  Known(200, "memos");
  const Envelope memos = Call("ConvGetInfo", Key(100, "memos"));
  ASSERT_EQ(memos.code(), 0) << memos.text;
  EXPECT_EQ(Data(memos).value("convType", 0), 200);
  EXPECT_TRUE(Stored(200, "memos"));
  EXPECT_FALSE(Stored(100, "memos"));

  // The unread total: the three keys, the node and its spaces.
  const Envelope total = Call("ConvGetTotalUnreadCount", json{{"nodeId", "n1"}});
  ASSERT_EQ(total.code(), 0) << total.text;
  const json t = Data(total);
  EXPECT_TRUE(t.contains("totalUnreadCount") && t.contains("spaces")) << t.dump();
  EXPECT_EQ(t.value("nodeId", ""), "n1");
}

TEST_F(ConvOpsThroughTheLibrary, RefusedCallsAnswerTheirCodesAndTouchNothing) {
  auto withPin = [](json k) { k["isPinned"] = true; return k; };
  auto withHide = [](json k) { k["hide"] = true; return k; };
  auto withDraft = [](json k) { k["draftTextMsg"] = "draft"; return k; };
  struct Case {
    const char* op;
    json params;
    int64_t code;
  };
  const Case cases[] = {
      {"ConvPin", withPin(Key(100, "memos")), 50110},
      {"ConvHide", withHide(Key(200, "memos")), 50110},
      {"ConvDelete", Key(100, "memos"), 50110},
      {"ConvDelete", Key(100, ""), 50120},
      {"ConvGetRecvOpt", Key(100, ""), 50120},
      {"ConvPin", withPin(Key(100, "peer-x", "")), 50110},
      {"ConvSetDraftOnlyPC", withDraft(Key(100, "peer-never")), 0},  // the store's not-found error
  };
  for (const auto& c : cases) {
    const Envelope e = Call(c.op, c.params);
    EXPECT_NE(e.code(), 0) << c.op << " " << c.params.dump();
    if (c.code != 0) {
      EXPECT_EQ(e.code(), c.code) << c.op << " " << c.params.dump();
    }
    EXPECT_NE(e.code(), 50101) << c.op;
  }
  EXPECT_FALSE(Stored(100, "peer-never"));
  EXPECT_TRUE(EngineBodies(kEngineSet, "memos").empty());
  EXPECT_TRUE(host->node().conversations().Bodies(ConversationRoutes::kSetPath).empty() ||
              PlatformBodies(ConversationRoutes::kSetPath, "memos").empty());

  // An engine set the node refuses is answered and leaves the row as it was.
  StoredChat("peer-refused");
  host->node().messaging().ScriptError(kEngineSet, 5001, "engine says no");
  const Envelope refused = Call("ConvPin", withPin(Key(100, "peer-refused")));
  EXPECT_NE(refused.code(), 0);
  EXPECT_EQ(Stored(100, "peer-refused")->isPinned, 0);
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kSetPath, "peer-refused").empty());
}

}  // namespace
}  // namespace pc::hostsim
