// The group relation kept in a group row's "ext_prop" of a real account store: notices and control
// patches applied to it, the control event, and the readers' defaults.
#include <thread>

#include "export/api_impl/grp/relation/group_controls.h"
#include "export/api_impl/grp/relation/group_relation.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "relation_fixture.h"

namespace pc::api_impl::group_relation {
namespace {

using J = nlohmann::json;

// Runs the relation functions against group rows in a real store, then reads back the row and the
// recorded control events. The relation is JSON text inside the row's "ext_prop" JSON, so checks
// parse twice: the properties first, then the "groupRelation" text. Writers are tested with a
// table of notice payloads and control patches, readers with unusable relations and one full row,
// and the receipt rules directly on setting objects. The last test lets two threads write
// different keys of one row.
class RelationStore : public RelationStoreTest {
 protected:
  // The list grows over a whole test, so a caller has to compare it with a count taken before its
  // own step.
  std::vector<J> ControlChanges() {
    std::vector<J> out;
    for (const auto& e : Events("OnGroupControlChanged")) out.push_back(J::parse(e.payload));
    return out;
  }
};

// Has a value in each part of the relation, so a case shows what a write leaves alone as well as
// what it changes.
const J kFull = {{"owner", "o1"},
                 {"admins", {"a1"}},
                 {"setting", {{"muteType", "admin"}, {"showReadStatus", true}, {"msgSendTimeGap", 0}}},
                 {"groupNickname", "Me"}};

// A notice replaces "setting" as a whole: {"showReadStatus": false} leaves neither muteType nor
// msgSendTimeGap behind. A patch is merged key by key, so muteType becomes "none", x is added and
// the other two stay. Owner, admins and nickname are kept unless the notice names them, and an
// empty admin list or a null nickname counts as naming them.
TEST_F(RelationStore, NoticesAndPatchesOnTheStoredRelation) {
  struct Case {
    const char* name;
    J stored;            // null: no relation stored
    J payload;           // a notice payload, or
    J patch;             // a control patch
    J relation;          // the stored relation after, as its JSON
    std::optional<J> change;  // the event's "change", none: no event
  };
  const Case cases[] = {
      {"an empty admin list clears the administrators", kFull,
       {{"groupRelation", R"({"owner":"o2","admins":[]})"}}, nullptr,
       {{"owner", "o2"}, {"admins", J::array()}, {"setting", kFull["setting"]}, {"groupNickname", "Me"}}, std::nullopt},
      {"a new owner alone keeps the rest", kFull, {{"newOwnerAccountId", " o3 "}}, nullptr,
       {{"owner", "o3"}, {"admins", {"a1"}}, {"setting", kFull["setting"]}, {"groupNickname", "Me"}}, std::nullopt},
      {"a null nickname clears it", kFull, {{"groupNickname", nullptr}}, nullptr,
       {{"owner", "o1"}, {"admins", {"a1"}}, {"setting", kFull["setting"]}}, std::nullopt},
      {"hiding read status moves only the receipt need", kFull,
       {{"setting", {{"showReadStatus", false}}}}, nullptr,
       {{"owner", "o1"}, {"admins", {"a1"}}, {"setting", {{"showReadStatus", false}}}, {"groupNickname", "Me"}},
       J::object()},
      {"a new send gap is announced", kFull, {{"setting", {{"msgSendTimeGap", 30}, {"showReadStatus", true}}}}, nullptr,
       {{"owner", "o1"}, {"admins", {"a1"}}, {"setting", {{"msgSendTimeGap", 30}, {"showReadStatus", true}}},
        {"groupNickname", "Me"}},
       J{{"msgSendTimeGap", 30}}},
      {"read status forced closed by a text", kFull, {{"setting", {{"forceCloseReadStatus", " TRUE "}}}}, nullptr,
       {{"owner", "o1"}, {"admins", {"a1"}}, {"setting", {{"forceCloseReadStatus", " TRUE "}}}, {"groupNickname", "Me"}},
       J{{"forceCloseReadStatus", true}}},
      {"a notice without relation keys changes nothing", kFull, {{"groupName", "x"}}, nullptr, kFull, std::nullopt},
      {"a relation of blanks takes a new owner", "{}", {{"ownerAccountId", "o4"}}, nullptr,
       {{"owner", "o4"}, {"admins", J::array()}}, std::nullopt},
      {"controls set on a group without relation", nullptr, nullptr, {{"muteType", "admin"}},
       {{"owner", ""}, {"admins", J::array()}, {"setting", {{"muteType", "admin"}}}}, std::nullopt},
      {"a patch is copied over the stored controls", kFull, nullptr, {{"muteType", "none"}, {"x", 1}},
       {{"owner", "o1"},
        {"admins", {"a1"}},
        {"setting", {{"muteType", "none"}, {"showReadStatus", true}, {"msgSendTimeGap", 0}, {"x", 1}}},
        {"groupNickname", "Me"}},
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own row, g1, g2 and so on, so no relation carries over from the case
    // before.
    const std::string id = "g" + std::to_string(++n);
    StoreGroup(id, c.stored, 0, {{"transCfg", "keep"}});
    // Unlike the rows, the events are shared by all cases, so the count is taken right before the
    // write.
    const size_t before = ControlChanges().size();
    // The blanks around the id check that it is trimmed before the row is looked up; the event
    // below must carry the trimmed id.
    if (!c.payload.is_null()) storeGroupRelationFromPayload(*inst_, Main(), " " + id + " ", c.payload);
    if (!c.patch.is_null()) mergeGroupRelationSettingPatch(*inst_, Main(), id, c.patch);

    const J ext = StoredExt(id);
    EXPECT_EQ(ext["transCfg"], "keep");
    EXPECT_EQ(J::parse(ext["groupRelation"].get<std::string>()), c.relation);
    const auto changes = ControlChanges();
    // No event and an event with an empty change are different results: hiding the read status
    // still announces {}, while a new owner, a null nickname and both patches announce nothing.
    if (!c.change) {
      EXPECT_EQ(changes.size(), before);
      continue;
    }
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back(), (J{{"groupId", id}, {"convId", id}, {"spaceId", "main"}, {"change", *c.change}}));
  }
}

TEST_F(RelationStore, ReadersFallBackToTheirDefaults) {
  StoreGroup("empty", "{}");
  StoreGroup("blank", "   ");
  StoreGroup("broken", "{not json");
  StoreGroup("staff", kFull);
  // These stand for a relation of {}, blank text, unparsable text, a row that was never stored and
  // a blank id. Even "{}", which parses, counts as not valid, and all five give the same defaults
  // without an error.
  for (const char* id : {"empty", "blank", "broken", "missing", " "}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(loadGroupRelationFromLocalConv(*inst_, Main(), id).valid);
    const GroupRoleOf role = resolveMyRoleFromConvStaff(*inst_, Main(), id, std::nullopt);
    EXPECT_EQ(role.role, 20);
    EXPECT_FALSE(role.manager);
    EXPECT_EQ(resolveGroupMuteType(*inst_, Main(), id), "none");
    EXPECT_FALSE(loadLocalGroupRelationSetting(*inst_, Main(), id).has_value());
    EXPECT_EQ(resolveGroupControlFromRelation(*inst_, Main(), id), J::object());
    EXPECT_EQ(resolveSelfGroupNickname(*inst_, Main(), id, std::nullopt), "");
  }
  // The stored relation serves when the caller's map has none; the map's own wins when valid.
  EXPECT_EQ(resolveAccountRoleFromConvStaff(*inst_, Main(), "staff", std::nullopt, " o1 ").role, 100);
  // A listed administrator gets 60, between the owner's 100 and the 20 of an account the relation
  // does not name.
  EXPECT_EQ(resolveAccountRoleFromConvStaff(*inst_, Main(), "staff", std::nullopt, "a1").role, 60);
  const ExtPropMap own{{"groupRelation", R"({"owner":"acc1","groupNickname":" Boss "})"}};
  // The stored owner is o1, so 100 can only come from the map, whose owner acc1 is the own
  // account.
  EXPECT_EQ(resolveMyRoleFromConvStaff(*inst_, Main(), "staff", own).role, 100);
  EXPECT_EQ(resolveSelfGroupNickname(*inst_, Main(), "staff", own), "Boss");
  // A map entry of "{}" is not valid, so the stored nickname is used and not an empty one.
  EXPECT_EQ(resolveSelfGroupNickname(*inst_, Main(), "staff", ExtPropMap{{"groupRelation", "{}"}}), "Me");
  // The map's relation is valid but has no "setting"; the "admin" comes from the stored row.
  EXPECT_EQ(resolveGroupMuteTypeFromLocal(*inst_, Main(), own, "staff"), "admin");
  // The group nickname is used for type 101. A group without one, or type 100 even with the same
  // id, falls back to the name passed in, trimmed to "Face".
  EXPECT_EQ(resolveSendSenderNickname(*inst_, Main(), 101, "staff", " Face "), "Me");
  EXPECT_EQ(resolveSendSenderNickname(*inst_, Main(), 101, "empty", " Face "), "Face");
  EXPECT_EQ(resolveSendSenderNickname(*inst_, Main(), 100, "staff", " Face "), "Face");
  // A member object takes its role from a valid relation only.
  const LoadedRelation staff = loadGroupRelationFromLocalConv(*inst_, Main(), "staff");
  J member = {{"accountId", "a1"}};
  applyGroupRelationRole(staff.relation, staff.valid, &member);
  EXPECT_EQ(member["role"], 60);
  // Without a valid relation the role is reset, not left alone: the 60 set above becomes 20.
  applyGroupRelationRole(staff.relation, false, &member);
  EXPECT_EQ(member["role"], 20);
}

// A receipt is needed by default. showReadStatus false turns it off, and forceCloseReadStatus wins
// over showReadStatus true. Flags may be texts or numbers: "1" and 1 count as on, while the text
// "false" counts as off although it is not empty.
TEST_F(RelationStore, TheReadReceiptRuleOfAGroup) {
  const struct {
    J setting;
    bool need;
  } cases[] = {
      {J::object(), true},
      {{{"showReadStatus", false}}, false},
      {{{"showReadStatus", "1"}}, true},
      {{{"showReadStatus", true}, {"forceCloseReadStatus", 1}}, false},
      {{{"forceCloseReadStatus", "false"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.dump());
    EXPECT_EQ(groupNeedReadReceipt(c.setting), c.need);
  }
  // The first argument is the state before. A key that was absent and is now false is reported, so
  // absence is not read as false here.
  EXPECT_EQ(readReceiptControlDelta(J::object(), {{"enableReadStatusModify", false}}),
            (J{{"enableReadStatusModify", false}}));
  // The gap is compared by its numeric value, so going from the text "30" to 30.0 is no change.
  EXPECT_EQ(groupControlChangeDelta({{"msgSendTimeGap", "30"}}, {{"msgSendTimeGap", 30.0}}), J::object());
}

// Relation writes and writes of another key of the same row, at once: each is one read-modify-write
// in the store, so neither loses the other's key.
TEST_F(RelationStore, TwoWritersOfOneRowKeepEachOthersKeys) {
  StoreGroup("busy", kFull);
  constexpr int kWrites = 100;
  std::thread relationWriter([&] {
    for (int i = 0; i < kWrites; ++i) {
      storeGroupRelationFromPayload(*inst_, Main(), "busy", {{"groupNickname", "nick-" + std::to_string(i)}});
    }
  });
  std::thread otherWriter([&] {
    for (int i = 0; i < kWrites; ++i) {
      // The callback receives the stored text and returns the complete new text, so it has to hand
      // back the keys it does not own; changing one key of the parsed object keeps
      // "groupRelation".
      auto out = engine_->db->MutateConversationExtProp(Main().get(), 101, "busy", [i](const std::string& stored) {
        J obj = J::parse(stored);
        obj["transCfg"] = "cfg-" + std::to_string(i);
        return std::optional<std::string>(obj.dump());
      });
      EXPECT_TRUE(out.has_value());
    }
  });
  // Both writers must be done before the row is read, so that each key is expected to hold its
  // last value, "cfg-99" and "nick-99".
  relationWriter.join();
  otherWriter.join();
  const J ext = StoredExt("busy");
  // Comparing with the last index can also reveal a stale write: one based on an older read would
  // put back an earlier value of the other key, not just remove it.
  EXPECT_EQ(ext["transCfg"], "cfg-" + std::to_string(kWrites - 1));
  EXPECT_EQ(J::parse(ext["groupRelation"].get<std::string>())["groupNickname"], "nick-" + std::to_string(kWrites - 1));
}

}  // namespace
}  // namespace pc::api_impl::group_relation
