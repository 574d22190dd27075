// The profile, member, control, join-application and audit calls as a host makes them: the body
// the node received, the host's answer, and what the calls change in the stored group conversation.
// Relations come the way they do in use: from the node's group records, stored with the local group
// conversation when a message of the group arrives.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "node_group.h"
#include "signed_in_suite.h"
#include "tools/devnode/group_routes.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;
using devnode::GroupRoutes;
using nlohmann::json;

// Runs group calls through a signed-in library and checks the body recorded by the node's route,
// the data answered to the host and, where a call changes it, the row in the local database.
// StoreGroup prepares most stored state: it sets a group record on the node, pushes a message and
// waits until the library has written the row with its relation. Role and control answers follow
// from that relation, so those tests must store the group before they call. The host is shared
// between tests while routes are renewed, which is why each stored group has its own id and event
// counts are compared with a value taken beforehand.
constexpr const char* kProfileAccount = "acc-prof";

// The columns of a stored group conversation the calls change.
struct StoredGroupRow {
  // Only a starting value: StoredRow overwrites it whenever it returns a row, so a test does not
  // see -1 from the database.
  int status = -1;
  std::string showName;
  std::string avatar;
  json relation;  // the decoded "groupRelation" of ext_prop; null without one
};

// The class hands itself to its base template, so the base's static members exist separately for
// this suite. kAccount stands in the public part, where the base can read it; a protected member
// of the derived class would be out of its reach.
class GroupProfileThroughTheLibrary : public SignedInSuite<GroupProfileThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kProfileAccount;

 protected:
  void SetUp() override {
    // The base comes first because the next line already uses host.
    SignedInSuite::SetUp();
    // New routes start with empty records. The comparisons of a whole Bodies() vector and the
    // checks for no requests at all depend on that.
    auto fresh = std::make_unique<GroupRoutes>(host->node().platform().routes(), host->node().auth());
    routes.swap(fresh);
  }

  static CallResult Call(const std::string& op, const json& params, const std::string& tId = "t-prof") {
    return host->lib().CallAsync(op, params.dump().c_str(), host->Ctx(tId).c_str());
  }
  static json Data(const CallResult& r) { return json::parse(r.only().data(), nullptr, false); }
  static void Script(const std::string& name, devnode::ScriptedAnswer answer) {
    // Names are turned into paths by ProfilePath; a search of the node's log for a scripted
    // request has to use the same function, as ApplyResultStatusForm does.
    host->node().platform().routes().Script("POST", GroupRoutes::ProfilePath(name), std::move(answer));
  }
  // Works on its own copy and overwrites a spaceId that is already there. Indexing a null json by
  // key turns it into an object, so Main({}) yields just {"spaceId":"main"}.
  static json Main(json params) {
    params["spaceId"] = "main";
    return params;
  }

  // The node's record of a group, stored locally when a message of the group arrives; waits until
  // the row is there (with its relation when the record names any staff, control or nickname).
  static void StoreGroup(const std::string& id, const std::string& owner, std::vector<std::string> admins,
                         vymodel::JsonObject setting = {}, const std::string& nickname = "", int32_t status = 0) {
    // Has to be worked out before the next line, which moves admins and setting away.
    const bool hasRelation = !owner.empty() || !admins.empty() || !setting.empty() || !nickname.empty();
    SetNodeGroup(*host, id, owner, std::move(admins), std::move(setting), nickname, status);
    // The message id and the operation id are derived from the group id, so storing the same group
    // a second time would push a message with an id that was used before.
    devnode::MsgPlan m{.convId = id, .convType = 101, .sendID = "mem-1", .clientMsgID = "m-" + id};
    m.content = jsonx::Raw{json{{"text", "hello " + id}}.dump()};
    devnode::PushPlan push;
    push.spaceId = "main";
    push.operationID = "op-" + id;
    push.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(push));
    ASSERT_TRUE(SignedInHost::WaitUntil([&] {
      auto row = StoredRow(id);
      // The row can be seen before its relation is, so waiting for the row alone would let a role
      // test run too early. A group without staff, setting or nickname has no relation to wait for
      // and is done once the status matches.
      return row && row->status == status && (!hasRelation || row->relation.is_object());
    })) << id;
  }

  static std::optional<StoredGroupRow> StoredRow(const std::string& groupId) {
    fs::path db;
    for (const auto& f : fs::recursive_directory_iterator(host->baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") db = f.path();
    }
    sqlite3* conn = nullptr;
    std::optional<StoredGroupRow> out;
    if (db.empty() || sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // A failed open may still have produced a connection that needs closing; with no file found
      // conn is null and the call does nothing.
      sqlite3_close(conn);
      return out;
    }
    // The library uses the file at the same time; waiting for its lock avoids reporting a present
    // row as missing.
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT status, show_name, avatar, ext_prop FROM local_conversations_v2 WHERE conv_id = ? AND conv_type = 101";
    if (sqlite3_prepare_v2(conn, sql, -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, groupId.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        // SQLite returns a null pointer for a NULL column, and a std::string must not be built
        // from null, so NULL is read as "".
        const auto text = [&](int col) {
          const auto* p = sqlite3_column_text(st, col);
          return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
        };
        StoredGroupRow row;
        row.status = sqlite3_column_int(st, 0);
        row.showName = text(1);
        row.avatar = text(2);
        // Two decoding steps are needed: ext_prop is a JSON object, and its "groupRelation" is a
        // string that itself holds JSON. Text that does not parse gives a discarded value, which
        // is no object, so StoreGroup goes on waiting.
        const json ext = json::parse(text(3), nullptr, false);
        if (ext.is_object() && ext.contains("groupRelation") && ext["groupRelation"].is_string()) {
          row.relation = json::parse(ext["groupRelation"].get<std::string>(), nullptr, false);
        }
        // The row is returned with or without a relation; in the latter case relation stays null.
        out = row;
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
    return out;
  }

  std::unique_ptr<GroupRoutes> routes;
};

// ---- profile and own member record ----

TEST_F(GroupProfileThroughTheLibrary, UpdateInfoSendsOnlyWhatIsGivenAndRefusesAnEmptyChange) {
  struct Case {
    const char* name;
    json params;
    std::optional<json> body;  // none: refused with 50110 and nothing sent
  };
  // A name of blanks and an avatar whose objectKey is blank both count as not given, so the first
  // case has nothing left to change and is refused like the second. In the accepted cases the key
  // that was not given is absent from the body instead of being sent empty.
  const Case cases[] = {
      {"blank_name_avatar_without_key",
       {{"groupId", "g-upd"}, {"groupName", "  "}, {"avatar", {{"providerId", "pv"}, {"objectKey", " "}}}},
       std::nullopt},
      {"nothing_but_group", {{"groupId", "g-upd"}}, std::nullopt},
      {"name_trimmed", {{"groupId", "g-upd"}, {"groupName", " New "}},
       json{{"groupId", "g-upd"}, {"groupName", "New"}, {"spaceId", "main"}}},
      {"avatar_only", {{"groupId", "g-upd"}, {"avatar", {{"objectId", " o1 "}, {"providerId", "pv"}, {"objectKey", "k1"}}}},
       json{{"groupId", "g-upd"}, {"avatar", {{"providerId", "pv"}, {"objectKey", "k1"}, {"objectId", "o1"}}}, {"spaceId", "main"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one set of records, so each compares with the number of bodies before its
    // own call.
    const size_t before = routes->Bodies("update_info").size();
    auto r = Call("GrpUpdateInfo", Main(c.params));
    if (!c.body) {
      EXPECT_EQ(r.only().code(), 50110);
      EXPECT_EQ(routes->Bodies("update_info").size(), before);
      continue;
    }
    EXPECT_EQ(Data(r), (json{{"ok", true}})) << r.only().text;
    ASSERT_EQ(routes->Bodies("update_info").size(), before + 1);
    EXPECT_EQ(routes->Bodies("update_info").back(), *c.body);
  }
}

TEST_F(GroupProfileThroughTheLibrary, UpdateInfoWithOnlyAnAvatarKeepsTheShownName) {
  StoreGroup("g-face", "owner-1", {});
  auto r = Call("GrpUpdateInfo", Main({{"groupId", "g-face"}, {"avatar", {{"providerId", "pv"}, {"objectKey", "face-2"}}}}));
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  // The avatar column is written independently of the answer, so it is polled. Only the object key
  // is searched for, which leaves the stored form of the avatar open.
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return StoredRow("g-face")->avatar.find("face-2") != std::string::npos; }))
      << StoredRow("g-face")->avatar;
  // Read after the new avatar has been seen, so the update has reached the row: without a
  // groupName it must leave this column alone and not write an empty name.
  EXPECT_EQ(StoredRow("g-face")->showName, "name of g-face");
}

TEST_F(GroupProfileThroughTheLibrary, UpdateMyMemberInfoStoresTheTrimmedNicknameInTheRelation) {
  // The owner, the administrator and the setting are there to show that a nickname change is
  // merged into the relation and does not replace it.
  StoreGroup("g-nick", "owner-1", {"adm-1"}, {{"allowAtAll", true}});
  auto r = Call("GrpUpdateMyMemberInfo", Main({{"groupId", "g-nick"}, {"nickname", "  Captain  "}}));
  EXPECT_EQ(Data(r), (json{{"ok", true}})) << r.only().text;
  EXPECT_EQ(routes->Bodies("set_nickname"), (std::vector<json>{{{"groupId", "g-nick"}, {"nickname", "Captain"}, {"spaceId", "main"}}}));
  // Read without waiting, so the relation has to be stored by the time the call answers.
  const json relation = StoredRow("g-nick")->relation;
  EXPECT_EQ(relation["groupNickname"], "Captain");
  EXPECT_EQ(relation["owner"], "owner-1") << "the rest of the relation stays";
  EXPECT_EQ(relation["setting"]["allowAtAll"], true);

  // The own member record reads it back.
  auto mine = Data(Call("GrpGetMyMemberInfo", Main({{"groupId", " g-nick "}})));
  EXPECT_EQ(mine["groupNickname"], "Captain");
  // The shown name is the group nickname when there is one. The member page test has the other
  // case: with an empty groupNickname, showName is the plain nickname.
  EXPECT_EQ(mine["showName"], "Captain");
  EXPECT_EQ(mine["accountId"], kProfileAccount);
  EXPECT_EQ(mine["groupId"], "g-nick");
  EXPECT_EQ(mine["nodeId"], "n1");
  // The account is neither the owner nor among the administrators given to StoreGroup, which
  // leaves role 20 and isManager false.
  EXPECT_EQ(mine["role"], 20);
  EXPECT_EQ(mine["isManager"], false);
  EXPECT_EQ(mine["frdStatus"], 3);

  // A refused change stores nothing.
  Script("set_nickname", GroupRoutes::Failure(1401, "NO_PERMISSION", "no"));
  EXPECT_EQ(Call("GrpUpdateMyMemberInfo", Main({{"groupId", "g-nick"}, {"nickname", "Other"}})).only().code(), 1401);
  // The node's refusal comes before the store: "Other" must not have replaced the earlier
  // nickname.
  EXPECT_EQ(StoredRow("g-nick")->relation["groupNickname"], "Captain");
}

TEST_F(GroupProfileThroughTheLibrary, ProfileInfoAnswersTheProfileAndAppliesItsName) {
  StoreGroup("g-prof", "owner-1", {});
  routes->SetData("groupProfileInfoGet", {{"groupId", "g-prof"}, {"groupName", "Renamed"}, {"memberCount", 4}});
  auto r = Call("GrpGetProfileInfo", {{"spaceId", " main "}, {"groupId", " g-prof "}, {"applyId", " ap-1 "}, {"applyType", 2}});
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  // The answer is the node's data with nodeId added; memberCount comes through unchanged.
  EXPECT_EQ(Data(r), (json{{"groupId", "g-prof"}, {"groupName", "Renamed"}, {"memberCount", 4}, {"nodeId", "n1"}}));
  EXPECT_EQ(routes->Bodies("groupProfileInfoGet").back(),
            (json{{"spaceId", "main"}, {"groupId", "g-prof"}, {"applyId", "ap-1"}, {"applyType", 2}}));
  // The new name reaches the row through the profile answer alone, as no update call is made. It
  // may arrive after the answer, hence the wait.
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return StoredRow("g-prof")->showName == "Renamed"; }))
      << StoredRow("g-prof")->showName;

  // A blank apply id sends neither apply key.
  ASSERT_EQ(Call("GrpGetProfileInfo", {{"spaceId", "main"}, {"groupId", "g-prof"}, {"applyId", "  "}, {"applyType", 2}}).only().code(), 0);
  EXPECT_EQ(routes->Bodies("groupProfileInfoGet").back(), (json{{"spaceId", "main"}, {"groupId", "g-prof"}}));
}

TEST_F(GroupProfileThroughTheLibrary, ProfileInfoFailures) {
  devnode::ScriptedAnswer noData;
  noData.body = R"({"code":0})";
  devnode::ScriptedAnswer listData;
  listData.body = R"({"code":0,"data":[1,2]})";
  struct Case {
    const char* name;
    std::optional<devnode::ScriptedAnswer> answer;
    json params;
    int64_t code;
    const char* strCode;
  };
  // Data that is null or absent means the group is gone (50122), while data of another type, here
  // a list, is an unexpected answer (50999). The cases without a scripted answer are to be refused
  // on their parameters alone, so the script left by the case before them does not matter.
  const Case cases[] = {
      {"data_null", GroupRoutes::NullData(), {{"spaceId", "main"}, {"groupId", "g1"}}, 50122, "err_grp_gone"},
      {"no_data", noData, {{"spaceId", "main"}, {"groupId", "g1"}}, 50122, "err_grp_gone"},
      {"data_no_object", listData, {{"spaceId", "main"}, {"groupId", "g1"}}, 50999, "err_core_unknown"},
      {"blank_group", std::nullopt, {{"spaceId", "main"}, {"groupId", " "}}, 50110, "err_args"},
      // The profile names its space itself: a memo call without one is refused.
      {"memo_space_only", std::nullopt, {{"convType", 200}, {"groupId", "g1"}}, 50110, "err_args"},
  };
  for (const auto& c : cases) {
    if (c.answer) Script("groupProfileInfoGet", *c.answer);
    auto r = Call("GrpGetProfileInfo", c.params);
    EXPECT_EQ(r.only().code(), c.code) << c.name << " " << r.only().text;
    EXPECT_EQ(r.only().strCode(), c.strCode) << c.name;
  }
}

// ---- roles and controls from the stored relation ----

TEST_F(GroupProfileThroughTheLibrary, WithoutAStoredRelationRolesAre20AndControlsTheDefaults) {
  // Sharing files is the one control that is on by default; the other flags are off and
  // lookMemberInfo is 0.
  const json defaults{{"allowRename", false},       {"allowShareQrCode", false},   {"lookMemberInfo", 0},
                      {"allowNormalInvite", false}, {"allowNormalKickOut", false}, {"allowAtAll", false},
                      {"allowShareFile", true}};
  // An empty group id is not refused by this call: it answers the defaults just like a group that
  // was never stored.
  for (const char* group : {"g-unknown", ""}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(Data(Call("GrpGetMyUseControlInfo", Main({{"groupId", group}}))), defaults);
  }
  EXPECT_EQ(Call("GrpGetMyRole", Main({{"groupId", "g-unknown"}})).only().data(), "20");
  EXPECT_EQ(Call("GrpGetMemberRole", Main({{"groupId", "g-unknown"}, {"accountId", "owner-1"}})).only().data(), "20");
  EXPECT_EQ(Call("GrpGetControlInfo", Main({{"convId", "g-unknown"}})).only().data(), "{}");
  EXPECT_EQ(Data(Call("GrpGetMyMemberInfo", Main({{"groupId", "g-unknown"}})))["role"], 20);
  // With neither groupId nor convId the call is refused, unlike the line for the unknown group
  // above, which answers an empty object.
  EXPECT_EQ(Call("GrpGetControlInfo", Main({})).only().code(), 50110);
}

TEST_F(GroupProfileThroughTheLibrary, RolesAndEffectiveControlsFromTheStoredRelation) {
  // The values mix types on purpose: "1" has to count as granted and "no" as not granted, while
  // allowNormalKickOut is true so that the member's answer can show it being overruled.
  const vymodel::JsonObject setting{{"allowNormalKickOut", true}, {"allowAtAll", "1"}, {"lookMemberInfo", 2},
                                    {"allowShareFile", false},    {"allowRename", "no"}};
  StoreGroup("g-own", kProfileAccount, {"adm-1"}, setting);
  // Same setting as g-own, so differences in the answers come from the role. The administrator is
  // stored with blanks around the name and must still be found as "adm-1" with role 60.
  StoreGroup("g-mem", "owner-1", {" adm-1 "}, setting);

  EXPECT_EQ(Call("GrpGetMyRole", Main({{"groupId", "g-own"}})).only().data(), "100");
  EXPECT_EQ(Call("GrpGetMyRole", Main({{"groupId", "g-mem"}})).only().data(), "20");
  EXPECT_EQ(Call("GrpGetMemberRole", Main({{"groupId", "g-mem"}, {"accountId", "adm-1"}})).only().data(), "60");
  EXPECT_EQ(Call("GrpGetMemberRole", Main({{"groupId", "g-mem"}, {"accountId", "owner-1"}})).only().data(), "100");
  EXPECT_EQ(Data(Call("GrpGetMyMemberInfo", Main({{"groupId", "g-own"}})))["isManager"], true);

  // Owners and administrators may do everything, whatever the setting says.
  StoreGroup("g-adm", "owner-1", {kProfileAccount}, setting);
  // For both roles the setting is overridden in either direction: allowShareFile false becomes
  // true, and lookMemberInfo 2 becomes 0.
  for (const char* group : {"g-own", "g-adm"}) {
    EXPECT_EQ(Data(Call("GrpGetMyUseControlInfo", Main({{"groupId", group}}))),
              (json{{"allowRename", true}, {"allowShareQrCode", true}, {"lookMemberInfo", 0}, {"allowNormalInvite", true},
                    {"allowNormalKickOut", true}, {"allowAtAll", true}, {"allowShareFile", true}}))
        << group;
  }
  // A member: what the setting grants, but never removing members.
  EXPECT_EQ(Data(Call("GrpGetMyUseControlInfo", Main({{"convId", "g-mem"}}))),
            (json{{"allowRename", false}, {"allowShareQrCode", false}, {"lookMemberInfo", 2}, {"allowNormalInvite", false},
                  {"allowNormalKickOut", false}, {"allowAtAll", true}, {"allowShareFile", false}}));
  // This call answers the setting as stored, with "1" and "no" still text; only
  // GrpGetMyUseControlInfo turns them into flags.
  EXPECT_EQ(Data(Call("GrpGetControlInfo", Main({{"groupId", "g-mem"}}))), json(setting));
  // Business lines reach the file through the log worker: wait for them rather than read at once.
  EXPECT_TRUE(SignedInHost::WaitUntil([] {
    // The tag is the default task id of Call, so changing that default breaks this search.
    return host->LogText().find("groupRole resolved tag=t-prof method=GrpGetMyUseControlInfo") != std::string::npos;
  }));
  EXPECT_TRUE(SignedInHost::WaitUntil([] {
    return host->LogText().find("groupId=g-own accountId=acc-prof role=100 source=conv_staff") != std::string::npos;
  }));
}

TEST_F(GroupProfileThroughTheLibrary, SetControlInfoSendsThePatchAndMergesItWithoutAControlEvent) {
  StoreGroup("g-ctl", "owner-1", {}, {{"allowRename", true}, {"msgSendTimeGap", 5}});
  // Refused before anything is sent: only keys the platform keeps to itself, or nothing at all.
  for (const json& update : {json{{"memberLimit", 50}}, json{{" ", 1}}, json::object()}) {
    EXPECT_EQ(Call("GrpSetControlInfo", Main({{"groupId", "g-ctl"}, {"updateMap", update}})).only().code(), 50110)
        << update.dump();
  }
  // An empty updateMap is the update even when params has keys.
  EXPECT_EQ(Call("GrpSetControlInfo", Main({{"groupId", "g-ctl"}, {"updateMap", json::object()}, {"params", {{"allowAtAll", true}}}}))
                .only()
                .code(),
            50110);
  // Covers the four refused calls above and must stay ahead of the accepted call, which does send
  // to this route.
  EXPECT_TRUE(routes->Requests("update_info").empty());

  // Events add up over the whole suite, and StoreGroup has already caused some, so both counts are
  // taken right before the call.
  const size_t controlEvents = host->EventCount("OnGroupControlChanged");
  const size_t listEvents = host->EventCount("OnFolderConvListChanged");
  // With no updateMap given, params is the update, and convId names the group. " muteNum " is
  // dropped: neither the body sent nor the stored setting below contains it.
  auto r = Call("GrpSetControlInfo", Main({{"convId", "g-ctl"}, {"params", {{"allowAtAll", true}, {" muteNum ", 3}}}}));
  EXPECT_EQ(Data(r), (json{{"ok", true}})) << r.only().text;
  EXPECT_EQ(routes->Bodies("update_info"),
            (std::vector<json>{{{"groupId", "g-ctl"}, {"setting", {{"allowAtAll", true}}}, {"spaceId", "main"}}}));
  // The patch is merged key by key: allowRename and msgSendTimeGap stay as stored and allowAtAll
  // joins them.
  EXPECT_EQ(StoredRow("g-ctl")->relation["setting"],
            (json{{"allowRename", true}, {"msgSendTimeGap", 5}, {"allowAtAll", true}}));
  EXPECT_EQ(StoredRow("g-ctl")->relation["owner"], "owner-1");
  // An earlier list event can also contain g-ctl, so the text alone is not enough; the count must
  // have risen above the one taken before the call.
  auto item = host->WaitForEventWhere("OnFolderConvListChanged", [&](const Envelope& e) {
    return host->EventCount("OnFolderConvListChanged") > listEvents && e.data().find("g-ctl") != std::string::npos;
  });
  EXPECT_TRUE(item.has_value());
  // Events leave one queue in order: a control event raised by the merge would be there by now.
  EXPECT_EQ(host->EventCount("OnGroupControlChanged"), controlEvents);

  // A refusal of the node merges nothing.
  Script("update_info", GroupRoutes::Failure(1401, "NO_PERMISSION", "no"));
  auto refused = Call("GrpSetControlInfo", Main({{"groupId", "g-ctl"}, {"updateMap", {{"allowRename", false}}}}));
  EXPECT_EQ(refused.only().code(), 1401);
  // Still true after the refused attempt to set it to false, so the merge depends on the node's
  // consent.
  EXPECT_EQ(StoredRow("g-ctl")->relation["setting"]["allowRename"], true);
}

// ---- member pages and the joined groups ----

TEST_F(GroupProfileThroughTheLibrary, MemberPageBodiesAndPageArithmetic) {
  struct Case {
    const char* name;
    json params;
    int64_t total;
    json body;
    bool hasMore;
  };
  // There are more when (page + 1) × size is below the total, using the corrected values. Size 500
  // is cut to 100, so page 0 of 150 gives 100 < 150 and has more, while page 1 gives 200 and has
  // none. An uncorrected page -3 would give (-3 + 1) × 4 = -8 < 4 and wrongly report more. A
  // keyword replaces both page values in the body and leaves nothing further to fetch.
  const Case cases[] = {
      {"size_500_asks_100", {{"pageNum", 0}, {"pageSize", 500}}, 150, {{"pageNum", 0}, {"pageSize", 100}}, true},
      {"size_500_last_page", {{"pageNum", 1}, {"pageSize", 500}}, 150, {{"pageNum", 1}, {"pageSize", 100}}, false},
      // The page asked for is page 0: with 4 of 4 rows on it there are no more.
      {"page_minus_3", {{"pageNum", -3}, {"pageSize", 4}}, 4, {{"pageNum", 0}, {"pageSize", 4}}, false},
      {"page_minus_1", {{"pageNum", -1}, {"pageSize", 4}}, 4, {{"pageNum", 0}, {"pageSize", 4}}, false},
      {"size_0_is_20", {{"pageNum", 0}, {"pageSize", 0}}, 21, {{"pageNum", 0}, {"pageSize", 20}}, true},
      {"keyword_only", {{"pageNum", 5}, {"pageSize", 1}, {"keyword", " Ow "}}, 90, {{"keyword", "Ow"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The node answers the same four rows whatever page is asked for, which is why resultData has
    // 4 entries in each case; only the total varies.
    routes->SetMembers(c.total, GroupRoutes::EveryRoleMembers());
    json params = c.params;
    params["groupId"] = "g-page";
    auto r = Call("GrpGetMemberListPageInfo", Main(params));
    ASSERT_EQ(r.only().code(), 0) << r.only().text;
    json body = c.body;
    body["groupId"] = "g-page";
    body["spaceId"] = "main";
    EXPECT_EQ(routes->Bodies("members").back(), body);
    const json page = Data(r);
    EXPECT_EQ(page["hasMore"], c.hasMore);
    // With a keyword the total is what was kept.
    EXPECT_EQ(page["total"], params.contains("keyword") ? 4 : c.total);
    EXPECT_EQ(page["resultData"].size(), 4u);
  }
}

TEST_F(GroupProfileThroughTheLibrary, MemberPageRolesAndIgnoreFlags) {
  // The owner and administrator named here are accounts of the page rows, so the roles 100 and 60
  // have a stored relation to come from.
  StoreGroup("g-roles", "mem-owner", {"mem-admin"});
  // The own account is an ordinary member of the page too.
  json rows = GroupRoutes::EveryRoleMembers();
  rows.push_back({{"userID", kProfileAccount}});
  // A row without an account id is left out of the page; it is missing even from the "all" case
  // below.
  rows.push_back({{"nickname", "no account"}});
  routes->SetMembers(5, rows);
  const auto ids = [](const json& page) {
    std::vector<std::string> out;
    for (const auto& m : page["resultData"]) out.push_back(m["accountId"].get<std::string>() + ":" + std::to_string(m["role"].get<int>()));
    return out;
  };
  struct Case {
    const char* name;
    json flags;
    std::vector<std::string> want;
  };
  // The flags filter by role and can be combined. The signed-in account has role 20, so
  // ignoreNormal removes it together with the other ordinary members, while ignoreMe removes it
  // alone.
  const Case cases[] = {
      {"all", json::object(), {"mem-owner:100", "mem-admin:60", "mem-1:20", "mem-2:20", "acc-prof:20"}},
      {"no_owner_no_admin", {{"ignoreOwner", true}, {"ignoreAdmin", true}}, {"mem-1:20", "mem-2:20", "acc-prof:20"}},
      {"no_normal", {{"ignoreNormal", true}}, {"mem-owner:100", "mem-admin:60"}},
      {"not_me", {{"ignoreMe", true}}, {"mem-owner:100", "mem-admin:60", "mem-1:20", "mem-2:20"}},
  };
  for (const auto& c : cases) {
    json params = c.flags;
    params["groupId"] = "g-roles";
    auto r = Call("GrpGetMemberListPageInfo", Main(params));
    EXPECT_EQ(ids(Data(r)), c.want) << c.name << " " << r.only().text;
  }
  const json first = Data(Call("GrpGetMemberListPageInfo", Main({{"groupId", "g-roles"}})))["resultData"][0];
  // The whole row is compared, so extra keys fail too. spaceId is empty although the call named
  // "main", and a member without an avatar gets null, not an absent key.
  EXPECT_EQ(first, (json{{"nodeId", "n1"}, {"spaceId", ""}, {"groupId", "g-roles"}, {"accountId", "mem-owner"},
                         {"nickname", "Owner"}, {"groupNickname", ""}, {"showName", "Owner"}, {"avatar", nullptr},
                         {"role", 100}, {"frdStatus", 3}}));
}

TEST_F(GroupProfileThroughTheLibrary, JoinedListBodiesAndPageArithmetic) {
  // The second group uses other key names for its id and name and must be read like the first. The
  // third has no id and is dropped from the rows, but the total is still the node's.
  const json groups = json::array({{{"groupId", "g-a"}, {"groupName", "A"}},
                                   {{"groupID", "g-b"}, {"displayName", "B"}},
                                   {{"groupName", "no id"}}});
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* name;
    json params;
    int64_t total;
    json body;
    bool hasMore;
  };
  // As on the member page, a negative page becomes 0 and a missing size becomes 20, but here the
  // size has no upper limit: 1000 is sent as it is, and 1 × 1000 < 1001 means there are more.
  const Case cases[] = {
      {"page_minus_3", {{"pageNum", -3}, {"pageSize", 2}}, 2, {{"pageNum", 0}, {"pageSize", 2}}, false},
      {"size_0_is_20", {{"pageNum", 0}}, 21, {{"pageNum", 0}, {"pageSize", 20}}, true},
      {"no_upper_size", {{"pageNum", 0}, {"pageSize", 1000}}, 1001, {{"pageNum", 0}, {"pageSize", 1000}}, true},
      // (1 + 1) × the largest size is beyond 32 bits (wrapped, it would be -2) and beyond any total.
      {"no_overflow", {{"pageNum", 1}, {"pageSize", kMax}}, 10, {{"pageNum", 1}, {"pageSize", kMax}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->SetData("joined", {{"total", c.total}, {"members", groups}});
    auto r = Call("GrpGetJoinedList", Main(c.params));
    ASSERT_EQ(r.only().code(), 0) << r.only().text;
    json body = c.body;
    body["spaceId"] = "main";
    EXPECT_EQ(routes->Bodies("joined").back(), body);
    EXPECT_EQ(Data(r), (json{{"hasMore", c.hasMore},
                             {"resultData",
                              {{{"nodeId", "n1"}, {"groupId", "g-a"}, {"groupName", "A"}},
                               {{"nodeId", "n1"}, {"groupId", "g-b"}, {"groupName", "B"}}}},
                             {"total", c.total}}));
  }
}

// ---- join applications ----

TEST_F(GroupProfileThroughTheLibrary, ApplyJoinSourcesAndAnswers) {
  struct Case {
    const char* name;
    int32_t type;
    const char* status;
    int joinSource;
    const char* answer;
  };
  // Type 0 is sent as join source 3, while 1 and 2 pass unchanged. The status is compared as a
  // whole: "joined later" begins with "joined" and still answers false.
  const Case cases[] = {
      {"type_0_is_3", 0, "pending", 3, "false"},
      {"type_2", 2, "already_in", 2, "true"},
      {"other_status", 1, "joined later", 1, "false"},
  };
  for (const auto& c : cases) {
    routes->SetStatus("join", c.status);
    // joinMsg is sent as reqMsg with its blanks kept, and nickId does not reach the node.
    auto r = Call("GrpApplyJoin", Main({{"groupId", "g-ask"}, {"joinMsg", " hi "}, {"type", c.type}, {"nickId", "x"}}));
    EXPECT_EQ(r.only().data(), c.answer) << c.name << " " << r.only().text;
    EXPECT_EQ(routes->Bodies("join").back(),
              (json{{"groupId", "g-ask"}, {"reqMsg", " hi "}, {"joinSource", c.joinSource}, {"spaceId", "main"}}))
        << c.name;
  }
  EXPECT_EQ(Call("GrpApplyJoin", Main({{"joinMsg", "hi"}})).only().code(), 50110);
  devnode::ScriptedAnswer notJSONData;
  notJSONData.body = R"({"code":0,"data":"not an object"})";
  Script("join", notJSONData);
  // Data that is no object counts as not joined and is no error: the host still gets "false".
  EXPECT_EQ(Call("GrpApplyJoin", Main({{"groupId", "g-ask"}})).only().data(), "false");
}

TEST_F(GroupProfileThroughTheLibrary, ApplyJoinAnsweredJoinedRefreshesTheConversation) {
  // The group is stored with status 2, so that a change to 0 can be told from a row that was never
  // touched.
  StoreGroup("g-back", "owner-1", {}, {}, "", 2);
  routes->SetStatus("join", "pending");
  EXPECT_EQ(Call("GrpApplyJoin", Main({{"groupId", "g-back"}})).only().data(), "false");
  // A pending application must leave the row as it is; this also fixes the starting point for the
  // joined answer below.
  EXPECT_EQ(StoredRow("g-back")->status, 2);
  routes->SetStatus("join", " joined ");
  EXPECT_EQ(Call("GrpApplyJoin", Main({{"groupId", "g-back"}})).only().data(), "true");
  // Read at once, so the row must be back to 0 before "true" is answered. The status " joined " is
  // accepted with its blanks.
  EXPECT_EQ(StoredRow("g-back")->status, 0);
}

TEST_F(GroupProfileThroughTheLibrary, ApplyResultStatusForm) {
  StoreGroup("g-in", "owner-1", {});
  StoreGroup("g-out", "owner-1", {}, {}, "", 2);
  devnode::ScriptedAnswer empty;
  empty.body = R"({"code":0})";
  devnode::ScriptedAnswer notAnObject;
  notAnObject.body = R"({"code":0,"data":"joined"})";
  struct Case {
    const char* name;
    const char* group;
    std::optional<devnode::ScriptedAnswer> answer;
    const char* status;
    size_t asked;  // requests the node received for this case
  };
  // A local row with status 0 answers "joined" without a request; a row with status 2 or no row at
  // all makes the library ask the node. After that, absent data reads as "none", while a failed
  // request and data of the wrong type both read as "unknown".
  const Case cases[] = {
      {"joined_locally", "g-in", std::nullopt, "joined", 0},
      {"status_2_asks", "g-out", std::nullopt, "pending", 1},
      {"request_error", "g-out", GroupRoutes::Failure(500, "BUSY", "busy"), "unknown", 1},
      {"empty_data", "g-out", empty, "none", 1},
      {"not_an_object", "g-out", notAnObject, "unknown", 1},
      {"never_stored", "g-none", std::nullopt, "pending", 1},
  };
  // Scripted answers replace the route's handler: the node's own log counts every request.
  const auto asked = [] {
    std::vector<json> bodies;
    for (const auto& q : host->node().platform().log().Snapshot()) {
      if (q.path == GroupRoutes::ProfilePath("self_apply_status")) bodies.push_back(json::parse(q.body, nullptr, false));
    }
    return bodies;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) Script("self_apply_status", *c.answer);
    const size_t before = asked().size();
    // A group id with page size 0 and no cursor selects the status form; the page form is tested
    // below.
    auto r = Call("GrpGetApplyResult", Main({{"groupId", c.group}, {"pageSize", 0}}));
    // This holds for the BUSY case too: in this form a failure of the node is reported as a status
    // and not as an error.
    EXPECT_EQ(r.only().code(), 0) << r.only().text;
    EXPECT_EQ(Data(r), (json{{"status", c.status}}));
    const auto bodies = asked();
    // Fatal because back() below needs at least one body. The difference also shows that a failed
    // request is not repeated.
    ASSERT_EQ(bodies.size() - before, c.asked);
    if (c.asked) {
      EXPECT_EQ(bodies.back(), (json{{"groupId", c.group}, {"spaceId", "main"}}));
    }
    // Gives the route its normal handler back. Otherwise the script would stay in force for the
    // next case, and never_stored, which brings no answer of its own, would get the one of
    // not_an_object.
    if (c.answer) routes = std::make_unique<GroupRoutes>(host->node().platform().routes(), host->node().auth());
  }
  EXPECT_TRUE(routes->Requests("apply_list").empty());
}

TEST_F(GroupProfileThroughTheLibrary, ApplyResultPageForm) {
  // The first two rows carry the same facts under different keys and types, such as
  // applicantAccountId or userID and groupId or GroupID. The last two lack the applicant or the
  // group and must be dropped.
  const json rows = json::array({
      {{"groupId", "g-p"}, {"applicantAccountId", "u1"}, {"nickname", "Una"}, {"reqMsg", "let me in"},
       {"groupName", "Pals"}, {"handleResult", "1"}, {"canRespond", 1}, {"createTime", 1700.9},
       {"avatar", {{"providerId", "pv"}, {"objectKey", "face"}}}, {"inviterUserID", "inv"}},
      {{"applyId", "ap-2"}, {"GroupID", "g-p"}, {"userID", "u2"}, {"sentByMe", "true"}},
      {{"groupId", "g-p"}, {"nickname", "no applicant"}},
      {{"applicantAccountId", "u4"}},
  });
  // Without an applyId one is built from group and applicant, "g-p_u1". Loose values are
  // converted: handleResult "1" to 1, canRespond 1 to true, createTime 1700.9 to 1700. The one
  // avatar fills both avatar fields, and a missing nickname falls back to the account id "u2".
  const json wantRows = json::array({
      {{"applyId", "g-p_u1"}, {"applyType", 1}, {"nodeId", "n1"}, {"groupId", "g-p"}, {"groupName", "Pals"},
       {"groupAvatar", {{"providerId", "pv"}, {"objectKey", "face"}}}, {"accountId", "u1"}, {"nickname", "Una"},
       {"accountAvatar", {{"providerId", "pv"}, {"objectKey", "face"}}}, {"joinMsg", "let me in"}, {"handleResult", 1},
       {"sentByMe", false}, {"canRespond", true}, {"updatedAt", 1700}, {"inviteAccountId", "inv"},
       {"inviteAccountNick", ""}},
      {{"applyId", "ap-2"}, {"applyType", 1}, {"nodeId", "n1"}, {"groupId", "g-p"}, {"groupName", ""},
       {"groupAvatar", nullptr}, {"accountId", "u2"}, {"nickname", "u2"}, {"accountAvatar", nullptr}, {"joinMsg", ""},
       {"handleResult", 0}, {"sentByMe", true}, {"canRespond", false}, {"updatedAt", 0}, {"inviteAccountId", ""},
       {"inviteAccountNick", ""}},
  });
  struct Case {
    const char* name;
    json params;
    bool topLevel;
    json body;
  };
  // Besides a page size, a cursor alone also selects the page form for a group, and so does
  // leaving out the group. The limit is 20 unless given, and the caller's nodeId "ignored" is
  // replaced by "n1".
  const Case cases[] = {
      // A group id with a page size asks for a page, not a status.
      {"group_with_size", {{"groupId", "g-p"}, {"pageSize", 10}, {"direction", "older"}}, false,
       {{"lastCursor", ""}, {"limit", 10}, {"nodeId", "n1"}, {"direction", "older"}}},
      {"cursor_rows_at_top", {{"groupId", "g-p"}, {"cursor", "c-9"}}, true,
       {{"lastCursor", "c-9"}, {"limit", 20}, {"nodeId", "n1"}, {"direction", ""}}},
      {"no_group", {{"nodeId", "ignored"}}, false, {{"lastCursor", ""}, {"limit", 20}, {"nodeId", "n1"}, {"direction", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->SetApplyList(rows, c.topLevel, true, "next-1");
    auto r = Call("GrpGetApplyResult", Main(c.params));
    ASSERT_EQ(r.only().code(), 0) << r.only().text;
    json body = c.body;
    body["spaceId"] = "main";
    EXPECT_EQ(routes->Bodies("apply_list").back(), body);
    // The expected answer is the same for the three cases, so where the node places the rows must
    // make no difference to the host.
    EXPECT_EQ(Data(r), (json{{"listInNodeId", "n1"},
                             {"resultData", wantRows},
                             {"hasMore", true},
                             {"cursor", "next-1"},
                             {"convUnique", {{"nodeId", "n1"}, {"convType", 201}, {"convId", ""}}}}));
  }
  EXPECT_TRUE(routes->Requests("self_apply_status").empty());
  Script("apply_list", GroupRoutes::Failure(1401, "NO_PERMISSION", "no"));
  // Here the node's refusal reaches the host as an error, unlike the status form, which would
  // answer "unknown".
  EXPECT_EQ(Call("GrpGetApplyResult", Main({{"pageSize", 5}})).only().code(), 1401);
}

TEST_F(GroupProfileThroughTheLibrary, AgreeAndRejectNameTheApplicant) {
  struct Case {
    const char* op;
    json params;
    std::optional<json> body;  // none: refused with 50110
  };
  // applicantAccountId wins when both ids are given, so u1 is sent and not u9; accountId is used
  // only in its absence. handleMsg is sent as "" when it was not given.
  const Case cases[] = {
      {"GrpAgreeApply", {{"groupId", "g1"}, {"applicantAccountId", "u1"}, {"accountId", "u9"}, {"handleMsg", "ok"}},
       json{{"groupId", "g1"}, {"applicantAccountId", "u1"}, {"agree", true}, {"handleMsg", "ok"}}},
      {"GrpRejectApply", {{"groupId", "g1"}, {"accountId", "u2"}},
       json{{"groupId", "g1"}, {"applicantAccountId", "u2"}, {"agree", false}, {"handleMsg", ""}}},
      {"GrpRejectApply", {{"groupId", "g1"}}, std::nullopt},
      {"GrpAgreeApply", {{"applicantAccountId", "u1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Taken per case, since a refused call must leave the number of recorded bodies unchanged.
    const size_t before = routes->Bodies("apply_respond").size();
    auto r = Call(c.op, Main(c.params));
    if (!c.body) {
      EXPECT_EQ(r.only().code(), 50110) << c.op;
      EXPECT_EQ(routes->Bodies("apply_respond").size(), before);
      continue;
    }
    EXPECT_EQ(Data(r), (json{{"ok", true}})) << c.op;
    json body = *c.body;
    body["spaceId"] = "main";
    EXPECT_EQ(routes->Bodies("apply_respond").back(), body) << c.op;
  }
  Script("apply_respond", GroupRoutes::Failure(1304, "APPLY_HANDLED", "already handled"));
  auto r = Call("GrpAgreeApply", Main({{"groupId", "g1"}, {"applicantAccountId", "u1"}}));
  EXPECT_EQ(r.only().code(), 1304);
  EXPECT_EQ(r.only().data(), "");
}

// ---- audit log ----

TEST_F(GroupProfileThroughTheLibrary, AuditRowsAndBody) {
  // The rows cover a normal entry, one with values of the wrong type, an element that is no
  // object, and a time far beyond 64 bits.
  routes->SetData("audit_log",
                  {{"hasMore", "yes"},
                   {"resultData",
                    {{{"accountId", "u1"}, {"userName", "Una"}, {"msg", "renamed"}, {"actions", {"rename"}}, {"createdAt", 1700.75}},
                     {{"nodeId", "n-other"}, {"groupId", "g-other"}, {"actions", "rename"}, {"createdAt", "1700"}},
                     "not a row",
                     {{"createdAt", 1e300}}}}});
  auto r = Call("GrpGetAuditInfo", Main({{"groupId", "g-aud"}, {"keyword", " kw "}, {"pageNum", -2}}));
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  // The keyword keeps its blanks and the page stays -2, whereas the member page call trims the one
  // and raises the other to 0. Only the missing page size is filled in, with 20.
  EXPECT_EQ(routes->Bodies("audit_log").back(),
            (json{{"nodeId", "n1"}, {"groupId", "g-aud"}, {"keyword", " kw "}, {"pageNum", -2}, {"pageSize", 20},
                  {"isListSortDesc", true}, {"spaceId", "main"}}));
  // Missing node and group ids are taken from the call, but ids in the row win. The time 1700.75
  // is cut to 1700, the text "1700" gives 0, and 1e300 is held at the largest 64-bit value instead
  // of overflowing. Actions that are no list become an empty one, "not a row" is skipped, and
  // hasMore passes through as the text "yes".
  EXPECT_EQ(Data(r),
            (json{{"hasMore", "yes"},
                  {"resultData",
                   {{{"nodeId", "n1"}, {"groupId", "g-aud"}, {"accountId", "u1"}, {"userName", "Una"}, {"msg", "renamed"},
                     {"actions", {"rename"}}, {"gmtCreate", 1700}},
                    {{"nodeId", "n-other"}, {"groupId", "g-other"}, {"accountId", ""}, {"userName", ""}, {"msg", ""},
                     {"actions", json::array()}, {"gmtCreate", 0}},
                    {{"nodeId", "n1"}, {"groupId", "g-aud"}, {"accountId", ""}, {"userName", ""}, {"msg", ""},
                     {"actions", json::array()}, {"gmtCreate", std::numeric_limits<int64_t>::max()}}}}}));

  devnode::ScriptedAnswer empty;
  empty.body = R"({"code":0})";
  Script("audit_log", empty);
  // A success without data is an empty log and not an error, unlike the profile call, which
  // reports the group as gone.
  EXPECT_EQ(Data(Call("GrpGetAuditInfo", Main({{"groupId", "g-aud"}, {"pageSize", 5}}))),
            (json{{"hasMore", false}, {"resultData", json::array()}}));
  EXPECT_EQ(Call("GrpGetAuditInfo", Main({{"keyword", "x"}})).only().code(), 50110);
}

}  // namespace
}  // namespace pc::hostsim
