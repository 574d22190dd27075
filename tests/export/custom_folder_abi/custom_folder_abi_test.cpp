// Custom conversation folders through the library's exports against a development node: the
// settings writes and their bodies, the watermark's folder decisions, the folder tabs and their
// counts, the custom pages and the fan-out of changes to them; and the platform notices of kind
// "conversation".
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conv_ops_host.h"
#include "tools/devnode/conv_folder_routes.h"
#include "tools/devnode/push_plan.h"

namespace pc::hostsim {
namespace {

using devnode::ConvFolderRoutes;

size_t CountIn(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class CustomFoldersThroughTheLibrary : public ConvOpsHost<CustomFoldersThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-cfold";

 protected:
  static ConvFolderRoutes& Folders() { return host->node().convFolders(); }
  static json Member(const std::string& id, int32_t pin = 10, int32_t type = 100) {
    return json{{"convId", id}, {"convType", type}, {"isPinned", pin}};
  }
  static json Folder(const std::string& id, const std::string& name, bool enabled, int32_t sort, json convs) {
    return json{{"folderId", id}, {"name", name}, {"enabled", enabled}, {"sort", sort}, {"convs", std::move(convs)}};
  }
  static json Setting(const std::string& space = "main") {
    const Envelope e = Call("GetConvFolderSetting", json{{"spaceId", space}});
    EXPECT_EQ(e.code(), 0) << e.text;
    return Data(e);
  }
  static bool LogReaches(const std::string& what, size_t n = 1) {
    return SignedInHost::WaitUntil([&] { return CountIn(host->LogText(), what) >= n; });
  }
  // A 2007 frame whose UI-space entry carries the folder version.
  static void Watermark(int64_t convFolderVer) {
    devnode::WatermarkSpacePlan main;
    main.spaceId = "main";
    main.selfSpaceVer = 1;
    main.convFolderVer = convFolderVer;
    main.termEntryVer = -1;
    devnode::WatermarkPlan plan;
    plan.spaces = {main};
    ASSERT_TRUE(host->node().wss().SendEnvelope(devnode::BuildSyncWatermark(plan)));
  }
  // Serves the snapshot and has the library fetch it through a watermark of its version.
  static void Fetched(const json& snapshot) {
    const size_t resets = host->EventCount("OnConvFolderListReset");
    Folders().SetSnapshot("main", snapshot);
    Watermark(snapshot.value("version", int64_t{0}));
    ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", resets + 1));
  }
  static void Notice(const std::string& action, const json& payload, const std::string& space = "main") {
    devnode::NoticePlan n;
    n.kind = "conversation";
    n.action = action;
    n.spaceId = space;
    n.payload.text = payload.dump();
    ASSERT_TRUE(host->node().wss().PushNotice(n));
  }
  // The conversation list items of `folderId` in the events of `event`, in delivery order.
  static std::vector<json> FolderEvents(const std::string& folderId, const char* event = "OnFolderConvListChanged") {
    std::vector<json> out;
    for (const auto& e : host->Events(event)) {
      const json p = Data(e);
      if (p.is_object() && p.value("folderId", "") == folderId) out.push_back(p.value("convList", json::array()));
    }
    return out;
  }
  static std::vector<std::string> Ids(const json& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item.value("convId", ""));
    return ids;
  }
  // The custom folder badges sent so far for `folderId`.
  static std::vector<int64_t> Badges(const std::string& folderId) {
    std::vector<int64_t> out;
    for (const auto& e : host->Events("OnFolderConvUnreadCountChanged")) {
      const json p = Data(e);
      if (p.value("folderId", "") == folderId) out.push_back(p.value("unreadCount", int64_t{-1}));
    }
    return out;
  }
  // Runs statements on a second connection to the signed-in account's database.
  static std::string Seed(const std::vector<std::string>& statements) {
    return ExecOnAccountDatabase(*host, statements);
  }
  static std::string SeededChatRow(const std::string& id, int64_t order, int pinned) {
    return "INSERT INTO local_conversations_v2 (space_id, conv_id, conv_type, show_name, origin_name, avatar, "
           "hash_share, last_msg_id, last_message, ext_prop, local_draft_text, local_ex, last_msg_send_time, "
           "is_pinned, recv_opt, status) VALUES ('main', '" + id + "', 100, 'Chat " + id + "', '', '', '', '', '', '', '', '', " +
           std::to_string(order) + ", " + std::to_string(pinned) + ", 0, 0)";
  }
};

// Without a space nothing is sent; each write sends the host's values with the trimmed space and
// answers the view of the snapshot the platform sent back, pin modes normalised only when stored.
TEST_F(CustomFoldersThroughTheLibrary, WritesSendTheHostsValuesAndAnswerTheStoredView) {
  const std::pair<const char*, json> noSpace[] = {
      {"ConvFolderSetShowBar", {{"showBar", true}}},
      {"ConvFolderSetUnread", {{"unreadEnabled", true}, {"spaceId", "  "}}},
      {"ConvFolderUpsert", {{"folderId", "cf_a"}, {"name", "A"}}},
      {"ConvFolderDelete", {{"folderId", "cf_a"}}},
      {"ConvFolderSort", {{"folderIds", {"cf_a"}}}},
      {"ConvFolderSetPin", {{"folderId", "cf_a"}, {"convId", "p"}, {"convType", 100}, {"isPinned", 11}}},
  };
  for (const auto& [op, params] : noSpace) EXPECT_EQ(Call(op, params).code(), 50110) << op;
  EXPECT_EQ(Folders().Total(), 0u);

  StoredChat("peer-a");
  const json upsert{{"folderId", "cf_a"},
                    {"name", "A"},
                    {"enabled", true},
                    {"convs", {Member("peer-a", 0), Member("ghost", 13)}}};
  json params = upsert;
  params["spaceId"] = " main ";
  const Envelope first = Call("ConvFolderUpsert", params);
  ASSERT_EQ(first.code(), 0) << first.text;
  json sent = upsert;
  sent["spaceId"] = "main";
  EXPECT_EQ(Folders().Bodies(ConvFolderRoutes::kUpsert).back(), sent);
  const json view = Data(first);
  EXPECT_EQ(view["version"], 5);
  // Members come back in the store's order (by conversation id), pin modes normalised.
  EXPECT_EQ(view["folders"][0]["convs"],
            (json{{{"convId", "ghost"}, {"convType", 100}, {"isPinned", 10}},
                  {{"convId", "peer-a"}, {"convType", 100}, {"isPinned", 10}}}));
  EXPECT_EQ(view["folders"][0]["convCount"], 1) << "the member without a local conversation counted";
  EXPECT_EQ(Setting(), view);
  ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", 1));
  EXPECT_EQ(Data(host->Events("OnConvFolderListReset")[0]), (json{{"nodeId", "n1"}, {"spaceId", "main"}}));

  struct Step {
    const char* op;
    const char* path;
    json params;
    std::function<void(const json& view)> check;
  };
  const Step steps[] = {
      {"ConvFolderSetShowBar", ConvFolderRoutes::kSetShowBar, {{"showBar", true}},
       [](const json& v) { EXPECT_EQ(v["showBar"], true); }},
      {"ConvFolderSetUnread", ConvFolderRoutes::kSetUnread, {{"unreadEnabled", true}},
       [](const json& v) { EXPECT_EQ(v["unreadEnabled"], true); }},
      {"ConvFolderUpsert", ConvFolderRoutes::kUpsert,
       {{"folderId", "cf_b"}, {"name", "B"}, {"enabled", false}, {"convs", json::array()}},
       [](const json& v) { EXPECT_EQ(v["folders"].size(), 2u); }},
      {"ConvFolderSort", ConvFolderRoutes::kSort, {{"folderIds", {"cf_b", "cf_a"}}},
       [](const json& v) { EXPECT_EQ(v["folders"][0]["folderId"], "cf_b"); }},
      {"ConvFolderSetPin", ConvFolderRoutes::kSetPin,
       {{"folderId", "cf_a"}, {"convId", "peer-a"}, {"convType", 100}, {"isPinned", 11}},
       [](const json& v) { EXPECT_EQ(v["folders"][1]["convs"][1], Member("peer-a", 11)); }},
      {"ConvFolderDelete", ConvFolderRoutes::kDelete, {{"folderId", "cf_b"}},
       [](const json& v) { EXPECT_EQ(v["folders"].size(), 1u); }},
  };
  int64_t version = 5;
  for (const auto& step : steps) {
    json p = step.params;
    p["spaceId"] = "main";
    const Envelope e = Call(step.op, p);
    ASSERT_EQ(e.code(), 0) << step.op << " " << e.text;
    EXPECT_EQ(Folders().Bodies(step.path).back(), p) << step.op;
    const json v = Data(e);
    EXPECT_EQ(v["version"], version += 2) << step.op;
    step.check(v);
    EXPECT_EQ(Setting(), v) << step.op;
  }

  // Another space's write stores that space's snapshot; its reset event is not the shown space's.
  const Envelope other = Call("ConvFolderSetShowBar", json{{"showBar", true}, {"spaceId", "s2"}});
  ASSERT_EQ(other.code(), 0) << other.text;
  EXPECT_EQ(Data(other)["version"], 5);
  EXPECT_EQ(Setting("s2"), Data(other));
  EXPECT_EQ(Setting()["version"], version);

  // A refused write changes nothing stored.
  Folders().Fail(7001);
  EXPECT_NE(Call("ConvFolderSetShowBar", json{{"showBar", false}, {"spaceId", "main"}}).code(), 0);
  Folders().Fail(0);
  EXPECT_EQ(Setting()["showBar"], true);
  EXPECT_EQ(Setting()["version"], version);
  // Every main write told the host once (the refused one and the other space's did not).
  ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", 7));
  ASSERT_EQ(Call("ConvFolderSetUnread", json{{"unreadEnabled", false}, {"spaceId", "main"}}).code(), 0);
  ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", 8));
  for (const auto& e : host->Events("OnConvFolderListReset")) EXPECT_EQ(Data(e)["spaceId"], "main");
  EXPECT_EQ(host->EventCount("OnConvFolderListReset"), 8u);
}

// The watermark's folder version: the empty settings when none exist, a fetch when it moves, and
// nothing when it matches or would wipe newer stored settings.
TEST_F(CustomFoldersThroughTheLibrary, WatermarkVersionsSkipFetchOrStoreDefaults) {
  Folders().SetSnapshot("main", json{{"showBar", true}, {"unreadEnabled", false}, {"version", 4},
                                     {"folders", {Folder("cf_w", "W", true, 0, json::array())}}});
  Watermark(0);
  ASSERT_TRUE(LogReaches("localVersion=0 prefVersion=0 remoteVersion=0 hasLocal=false action=defaults"));
  ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", 1));
  EXPECT_EQ(Setting(), (json{{"showBar", false}, {"unreadEnabled", false}, {"version", 0}, {"folders", json::array()}}));
  EXPECT_EQ(Folders().Count(ConvFolderRoutes::kGet), 0u);

  Watermark(4);
  ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", 2));
  EXPECT_EQ(Folders().Bodies(ConvFolderRoutes::kGet), (std::vector<json>{json{{"spaceId", "main"}}}));
  EXPECT_EQ(Setting()["folders"][0]["folderId"], "cf_w");
  ASSERT_TRUE(LogReaches("action=fetch"));

  Watermark(4);
  ASSERT_TRUE(LogReaches("localVersion=4 prefVersion=4 remoteVersion=4 hasLocal=true action=skip"));
  // Remote 0 while version 4 is stored: the stored settings stay.
  Watermark(0);
  ASSERT_TRUE(LogReaches("prefVersion=4 remoteVersion=0 hasLocal=true action=skip"));
  EXPECT_EQ(Folders().Count(ConvFolderRoutes::kGet), 1u);
  EXPECT_EQ(Setting()["version"], 4);
  EXPECT_EQ(host->EventCount("OnConvFolderListReset"), 2u);
}

// The bar's tabs: "all", the unread tab, then the enabled folders by sort value and id; each custom
// count sums its visible members' unread (muted ones too) and is sent only when it changed.
TEST_F(CustomFoldersThroughTheLibrary, TabsListEnabledFoldersWithTheirCounts) {
  StoredChat("peer-b");
  StoredChat("peer-c");
  StoredChat("peer-d");
  Notice("conversation_recv_opt_changed", {{"convId", "peer-c"}, {"convType", 100}, {"recvOpt", 2}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { auto r = Stored(100, "peer-c"); return r && r->recvOpt == 2; }));

  Fetched(json{{"showBar", true}, {"unreadEnabled", true}, {"version", 6},
               {"folders",
                {Folder("cf_z", "Zed", true, 1, {Member("peer-b"), Member("peer-c"), Member("ghost")}),
                 Folder("cf_y", "Why", true, 1, {Member("peer-d")}),
                 Folder("cf_off", "Off", false, 0, {Member("peer-b")}),
                 Folder("cf_g", "Groups", true, 0, {Member("peer-b", 10, 101)})}}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return !Badges("cf_z").empty() && !Badges("cf_g").empty(); }));
  EXPECT_EQ(Badges("cf_z"), std::vector<int64_t>{2});
  EXPECT_EQ(Badges("cf_y"), std::vector<int64_t>{1});
  EXPECT_EQ(Badges("cf_g"), std::vector<int64_t>{0});
  EXPECT_TRUE(Badges("cf_off").empty());

  const Envelope list = Call("GetConvFolderList", json{{"spaceId", "main"}});
  ASSERT_EQ(list.code(), 0) << list.text;
  const json answer = Data(list);
  std::vector<std::string> ids;
  for (const auto& tab : answer["folders"]) ids.push_back(tab.value("folderId", ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"all", "filter_unread", "cf_g", "cf_y", "cf_z"}));
  EXPECT_EQ(answer["folders"][0]["unreadCount"], 0);
  EXPECT_EQ(answer["folders"][4], (json{{"folderId", "cf_z"}, {"folderName", "Zed"}, {"unreadCount", 2}}));
  EXPECT_GE(answer["chatUnreadCount"].get<int64_t>(), 2);
  int64_t allBadge = -1;
  for (const auto& e : host->Events("OnFolderConvUnreadCountChanged"))
    if (Data(e).value("folderId", "") == "all") allBadge = Data(e).value("unreadCount", int64_t{-1});
  EXPECT_EQ(answer["chatUnreadCount"], allBadge);

  // A new text in cf_y's member: only cf_y's count changed.
  PushText("peer-d", "again");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Badges("cf_y").size() == 2; }));
  EXPECT_EQ(Badges("cf_y"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Badges("cf_z"), std::vector<int64_t>{2});

  // Without the bar there are no tabs.
  ASSERT_EQ(Call("ConvFolderSetShowBar", json{{"showBar", false}, {"spaceId", "main"}}).code(), 0);
  EXPECT_EQ(Data(Call("GetConvFolderList", json{{"spaceId", "main"}}))["folders"], json::array());
}

// A custom tab's page comes from its members (folder pin modes applied) without any pull; scrolling
// pages on from the window's bottom, from the top when that row left the folder; changes and
// deletions of members reach the open custom tab.
TEST_F(CustomFoldersThroughTheLibrary, CustomPagesScrollAndReceiveChanges) {
  std::vector<std::string> rows;
  json members = json::array();
  auto id = [](int i) { return std::string("cfp-") + (i < 10 ? "0" : "") + std::to_string(i); };
  for (int i = 0; i < 25; ++i) {
    rows.push_back(SeededChatRow(id(i), 9000000000000 - i, i == 1 ? 1 : 0));
    members.push_back(Member(id(i), i == 24 ? 11 : i == 1 ? 12 : 10));
  }
  ASSERT_EQ(Seed(rows), "");
  const json folder = Folder("cf_p", "P", true, 0, members);
  Fetched(json{{"showBar", true}, {"version", 3}, {"folders", {folder}}});

  std::vector<std::string> order{id(24)};
  for (int i = 0; i < 24; ++i) order.push_back(id(i));
  const auto slice = [&](size_t from, size_t to) { return std::vector<std::string>(order.begin() + from, order.begin() + to); };

  const size_t pullsBefore = host->node().pullLists().Count();
  const auto load = host->lib().CallAsync("FolderConvListPageLoad", R"({"folderId":"cf_p","spaceId":"main","limit":0})",
                                          host->Ctx("t-load").c_str());
  ASSERT_EQ(load.only().code(), 0) << load.only().text;
  const json page = json::parse(load.only().data())["convList"];
  EXPECT_EQ(Ids(page), slice(0, 20));
  EXPECT_EQ(page[0]["isPinned"], true);
  EXPECT_EQ(page[2]["convId"], id(1));
  EXPECT_EQ(page[2]["isPinned"], false) << "pin mode 12 kept the row's own pin";

  auto scroll = [&](const std::string& anchor) {
    const json conv{{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", anchor}};
    const auto r = Call("FolderConvListPageAction",
                        json{{"spaceId", "main"}, {"folderId", "cf_p"}, {"actionType", "scroll_older"}, {"convUnique", conv}});
    ASSERT_EQ(r.code(), 0) << r.text;
  };
  scroll(id(18));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return FolderEvents("cf_p").size() == 1; }));
  EXPECT_EQ(Ids(FolderEvents("cf_p")[0]), slice(20, 25));
  scroll(id(23));  // the window's bottom is the last row: nothing more

  // A member's new text reaches the open custom tab (and orders after the scroll above).
  PushText(id(5), "news");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return FolderEvents("cf_p").size() >= 2; }));
  const auto changed = FolderEvents("cf_p");
  ASSERT_EQ(changed.size(), 2u) << "the scroll past the last row sent rows";
  EXPECT_EQ(Ids(changed[1]), std::vector<std::string>{id(5)});
  EXPECT_EQ(host->node().pullLists().Count(), pullsBefore);
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return CountIn(host->LogText(), "strategy=custom") >= 1; }));

  // The window's bottom leaves the folder: the next scroll starts from the top.
  json fewer = folder;
  fewer["convs"].erase(23);  // id(23)
  ASSERT_EQ(fewer["convs"].size(), 24u);
  ASSERT_EQ(Call("ConvFolderUpsert", json{{"folderId", "cf_p"}, {"name", "P"}, {"enabled", true},
                                          {"convs", fewer["convs"]}, {"spaceId", "main"}})
                .code(),
            0);
  scroll(id(22));  // another anchor: a repeated action is not taken twice
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return FolderEvents("cf_p").size() >= 3; }));
  EXPECT_EQ(Ids(FolderEvents("cf_p")[2]).front(), id(24));
  EXPECT_EQ(FolderEvents("cf_p")[2].size(), 20u);

  // A member deleted by notice leaves the open custom tab.
  Notice("conversation_deleted", {{"convId", id(7)}, {"convType", 100}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return !FolderEvents("cf_p", "OnFolderConvListDeleted").empty(); }));
  EXPECT_EQ(Ids(FolderEvents("cf_p", "OnFolderConvListDeleted")[0]), std::vector<std::string>{id(7)});
}

// Memos live in "main": a custom folder of another space that holds them lists them first, ahead of a
// pinned member with a later message.
TEST_F(CustomFoldersThroughTheLibrary, AFolderOfAnotherSpaceListsItsMemosFirst) {
  const auto row = [](const std::string& space, const std::string& id, int32_t type, int64_t order, int pinned) {
    return "INSERT INTO local_conversations_v2 (space_id, conv_id, conv_type, show_name, origin_name, avatar, "
           "hash_share, last_msg_id, last_message, ext_prop, local_draft_text, local_ex, last_msg_send_time, "
           "is_pinned, recv_opt, status) VALUES ('" + space + "', '" + id + "', " + std::to_string(type) +
           ", 'Name', '', '', '', '', '', '', '', '', " + std::to_string(order) + ", " + std::to_string(pinned) + ", 0, 0)";
  };
  ASSERT_EQ(Seed({row("main", "memos", 200, 8000000000000, 0), row("s1", "cfm-chat", 100, 9000000000000, 1),
                  row("s1", "cfm-other", 100, 9000000000001, 0)}),
            "");
  ASSERT_EQ(host->lib().CallSync("SetSelectSpaceId", R"({"spaceId":"s1"})", host->Ctx("t-select").c_str()),
            R"({"ok":true,"spaceId":"s1"})");
  const json folder = Folder("cf_m", "M", true, 0, {Member("cfm-chat"), Member("memos", 10, 200)});
  Notice("conv_folder_changed", json{{"showBar", true}, {"version", 4}, {"folders", {folder}}}, "s1");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Setting("s1")["version"] == 4; }));

  const auto load = host->lib().CallAsync("FolderConvListPageLoad", R"({"folderId":"cf_m","spaceId":"s1","limit":0})",
                                          host->Ctx("t-load").c_str());
  ASSERT_EQ(load.only().code(), 0) << load.only().text;
  const json page = json::parse(load.only().data())["convList"];
  EXPECT_EQ(Ids(page), (std::vector<std::string>{"memos", "cfm-chat"})) << page.dump();
  EXPECT_EQ(page[0]["convType"], 200);
}

// The stored folder version decides over a notice's; another space's notice is stored silently.
TEST_F(CustomFoldersThroughTheLibrary, FolderNoticesApplyOnlyNewerVersions) {
  const json base{{"showBar", true}, {"unreadEnabled", false}, {"version", 7},
                  {"folders", {Folder("cf_n", "N", true, 0, {Member("p", 13)})}}};
  Notice("conv_folder_changed", base);
  ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", 1));
  EXPECT_EQ(Setting()["folders"][0]["convs"][0]["isPinned"], 10);

  json same = base;
  same["folders"][0]["name"] = "Renamed at the same version";
  Notice("conv_folder_changed", same);
  json other = base;
  other["version"] = 9;
  Notice("conv_folder_changed", other, "s1");
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Setting("s1")["version"] == 9; }));
  EXPECT_EQ(Setting()["folders"][0]["name"], "N");
  EXPECT_EQ(Setting()["version"], 7);

  json newer = base;
  newer["version"] = 8;
  newer["folders"][0]["name"] = "Eight";
  Notice("conv_folder_changed", newer);
  ASSERT_TRUE(host->WaitForEvent("OnConvFolderListReset", 2));
  EXPECT_EQ(Setting()["folders"][0]["name"], "Eight");
  EXPECT_EQ(host->EventCount("OnConvFolderListReset"), 2u);
}

// The four column notices each write their column and show the row again; a missing value writes
// 0; a rejected key is logged; a text extension changes nothing while an object reaches the
// conversation's translation settings.
TEST_F(CustomFoldersThroughTheLibrary, ColumnNoticesPatchTheRowAndShowItAgain) {
  StoredChat("peer-n");
  struct Patch {
    const char* action;
    const char* key;
    int64_t value;
    std::function<int64_t(const StoredConversation&)> column;
  };
  const Patch patches[] = {
      {"conversation_pinned_changed", "isPinned", 1, [](const StoredConversation& r) { return r.isPinned; }},
      {"conversation_recv_opt_changed", "recvOpt", 2, [](const StoredConversation& r) { return r.recvOpt; }},
      {"conversation_read_changed", "readUiSeq", 1, [](const StoredConversation& r) { return r.readUiSeq; }},
      {"conversation_hidden_changed", "hideTime", 1000, [](const StoredConversation& r) { return r.hideTime; }},
  };
  for (const auto& p : patches) {
    const size_t before = Items("peer-n").size();
    Notice(p.action, {{"convId", "peer-n"}, {"convType", "100"}, {p.key, p.value}});
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { auto r = Stored(100, "peer-n"); return r && p.column(*r) == p.value; }))
        << p.action;
    EXPECT_TRUE(WaitForItem("peer-n", [](const json&) { return true; }, before)) << p.action << " not shown again";
  }
  EXPECT_EQ(Items("peer-n").back()["isPinned"], true);
  Notice("conversation_pinned_changed", {{"convId", "peer-n"}, {"convType", 100}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Stored(100, "peer-n")->isPinned == 0; }));

  Notice("conversation_pinned_changed", {{"convId", "peer-n"}, {"convType", 102}, {"isPinned", 1}});
  Notice("conversation_deleted", {{"convId", "  "}, {"convType", 100}});
  Notice("conversation_ext_changed", {{"convType", 100}});
  EXPECT_TRUE(LogReaches("conversation §7.5 notify rejected convId=peer-n convType=102 action=conversation_pinned_changed"));
  EXPECT_TRUE(LogReaches("conversation deleted notify rejected convId= convType=100"));
  EXPECT_TRUE(LogReaches("conversation ext notify rejected convId= convType=100"));

  Notice("conversation_ext_changed",
         {{"convId", "peer-n"}, {"convType", 100}, {"extProp", R"({"recvTransSwitch":true,"recvTransMyLang":"de"})"}});
  Notice("conversation_ext_changed",
         {{"convId", "peer-t"}, {"convType", 100}, {"extProp", {{"recvTransSwitch", true}, {"recvTransMyLang", "fr"}}}});
  StoredChat("peer-t");
  Notice("conversation_ext_changed",
         {{"convId", "peer-t"}, {"convType", 100}, {"extProp", {{"recvTransSwitch", true}, {"recvTransMyLang", "fr"}}}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    const Envelope e = Call("ConvGetTranslateConfig", Key(100, "peer-t"));
    return e.code() == 0 && Data(e).value("recvTransSwitch", false);
  }));
  EXPECT_EQ(Data(Call("ConvGetTranslateConfig", Key(100, "peer-n"))).value("recvTransSwitch", true), false);
}

// A column notice without its value: the server leaves a zero out, so pin, hide and receive option go
// back to 0; a read position is never taken back to 0, so a read notice without one (or with null)
// leaves the row as it is and says so.
TEST_F(CustomFoldersThroughTheLibrary, ColumnNoticesWithoutTheirValue) {
  StoredChat("peer-v");
  struct Case {
    const char* action;
    const char* key;
    int64_t value;
    bool keptWhenMissing;
    std::function<int64_t(const StoredConversation&)> column;
  };
  const Case cases[] = {
      {"conversation_pinned_changed", "isPinned", 1, false, [](const StoredConversation& r) { return r.isPinned; }},
      {"conversation_hidden_changed", "hideTime", 1000, false, [](const StoredConversation& r) { return r.hideTime; }},
      {"conversation_recv_opt_changed", "recvOpt", 2, false, [](const StoredConversation& r) { return r.recvOpt; }},
      {"conversation_read_changed", "readUiSeq", 1, true, [](const StoredConversation& r) { return r.readUiSeq; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const auto columnIs = [&](int64_t want) {
      return SignedInHost::WaitUntil([&] { auto r = Stored(100, "peer-v"); return r && c.column(*r) == want; });
    };
    Notice(c.action, {{"convId", "peer-v"}, {"convType", 100}, {c.key, c.value}});
    ASSERT_TRUE(columnIs(c.value));
    if (!c.keptWhenMissing) {
      Notice(c.action, {{"convId", "peer-v"}, {"convType", 100}});
      EXPECT_TRUE(columnIs(0));
      continue;
    }
    const std::string kept = std::string("conversation notify without ") + c.key +
                             ", row kept convId=peer-v convType=100 action=" + c.action;
    Notice(c.action, {{"convId", "peer-v"}, {"convType", 100}});
    Notice(c.action, {{"convId", "peer-v"}, {"convType", 100}, {c.key, nullptr}});
    ASSERT_TRUE(LogReaches(kept, 2));
    EXPECT_EQ(c.column(*Stored(100, "peer-v")), c.value);
  }
}

// A deletion notice wipes and deletes the row and takes it off the pages; a group's also pulls
// "all" and "filter_grp"; the open conversation is cleared only when it is open in "main".
TEST_F(CustomFoldersThroughTheLibrary, DeletionNoticesRemoveTheConversation) {
  StoredChat("peer-del");
  Notice("conversation_deleted", {{"convId", "peer-del"}, {"convType", 100}});
  ASSERT_TRUE(LogReaches("conversation deleted applied locally convId=peer-del convType=100 accountId=acc-cfold"));
  EXPECT_FALSE(Stored(100, "peer-del").has_value());
  EXPECT_TRUE(WaitForItem("peer-del", [](const json&) { return true; }, 0, "OnFolderConvListDeleted"));
  EXPECT_EQ(host->node().pullLists().Count(), 0u) << "a single chat's deletion pulled folders";

  Notice("conversation_deleted", {{"convId", "grp-gone"}, {"convType", 101}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    std::set<int64_t> types;
    for (const auto& b : host->node().pullLists().Bodies()) types.insert(b.value("type", int64_t{0}));
    return types.contains(1) && types.contains(3);
  }));
}

}  // namespace
}  // namespace pc::hostsim
