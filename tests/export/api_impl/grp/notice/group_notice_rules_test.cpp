// What a group notice's action and payload decide before anything is applied: the handling of each
// action, the removed accounts and the staff accounts of member events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/grp/notice/group_notice.h"

namespace pc::api_impl::group_notice {
namespace {

using nlohmann::json;
using H = GroupNoticeHandling;
using Ids = std::vector<std::string>;

// Checks what is decided from a group notice alone, with tables of cases: the action text picks a
// handling, and the payload yields the removed accounts and the staff accounts. Table rows run
// under SCOPED_TRACE, so a failure names its case. One test calls the notify entry point with a
// null instance and expects false. No instance, store or engine is set up, so the functions have
// to work from their arguments.
TEST(GroupNoticeRules, ActionsAreComparedExactly) {
  const struct {
    const char* action;
    H handling;
  } cases[] = {
      {"group_create", H::Join},           {"group_invite", H::Join},
      {"group_member_joined", H::Join},    {"group_kick", H::Kick},
      {"group_member_kicked", H::Kick},    {"group_quit", H::Leave},
      {"group_member_left", H::Leave},     {"group_dismiss", H::Dismiss},
      {"group_transfer", H::Staff},        {"group_set_admin", H::Staff},
      {"group_staff_changed", H::Staff},   {"group_owner_transferred", H::Staff},
      {"group_member_role_changed", H::Staff}, {"group_mute_all", H::GroupInfo},
      {"group_unmute_all", H::GroupInfo},  {"group_info_update", H::GroupInfo},
      {"group_name_changed", H::GroupInfo}, {"group_intro_changed", H::GroupInfo},
      {"group_avatar_changed", H::GroupInfo}, {"group_setting_changed", H::GroupInfo},
      {"group_nickname_changed", H::NicknameOnly},
      {"Group_kick", H::None},             {"group_kick ", H::None},
      {"", H::None},                       {"group_announce_changed", H::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(groupNoticeHandling(c.action), c.handling);
  }
}

// Nothing is claimed that is not of kind "group" exactly, and no instance claims nothing.
TEST(GroupNoticeRules, OnlyTheGroupKindIsClaimed) {
  const json payload{{"groupId", "g1"}};
  // "group_dismiss" is a handled action in the table above, so the refusal can't be put down to an
  // unknown action; the null instance itself has to lead to false.
  EXPECT_FALSE(tryHandleGroupPlatformNotify(nullptr, "group", "group_dismiss", "main", "g1", "", payload));
}

// Entries that are not texts are dropped, not converted, and texts left empty by trimming go too:
// [1, " c", null, {}, "  "] gives just "c". A bare text under "kicked" is not taken as a list of
// one.
TEST(GroupNoticeRules, KickedAccountsAreTheTrimmedTexts) {
  const struct {
    const char* name;
    json payload;
    Ids kicked;
  } cases[] = {
      {"texts", {{"kicked", {" a ", "", "b"}}}, {"a", "b"}},
      {"mixed values", {{"kicked", json::array({1, " c", nullptr, json::object(), "  "})}}, {"c"}},
      {"not a list", {{"kicked", "a"}}, {}},
      {"absent", json::object(), {}},
      {"no payload", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kickedAccountsFromPayload(c.payload), c.kicked);
  }
}

// The order is operator, new owner, previous owner, each trimmed and kept at its first appearance:
// A, B with previous owner B gives A, B. When both owner spellings are present,
// "newOwnerAccountId" is used and the "ownerAccountId" value is not listed at all.
TEST(GroupNoticeRules, StaffAccountsInOrderWithoutRepeats) {
  const struct {
    const char* name;
    json payload;
    const char* previousOwner;
    Ids staff;
  } cases[] = {
      {"operator, new owner, old owner", {{"accountId", "A"}, {"newOwnerAccountId", "B"}}, "C", {"A", "B", "C"}},
      {"old owner is the new one", {{"accountId", "A"}, {"newOwnerAccountId", "B"}}, "B", {"A", "B"}},
      {"operator is the new owner", {{"accountId", "B"}, {"newOwnerAccountId", "B"}}, "C", {"B", "C"}},
      {"other owner spellings", {{"owner_account_id", " B "}}, " C ", {"B", "C"}},
      {"first owner spelling wins", {{"ownerAccountId", "B2"}, {"newOwnerAccountId", "B1"}}, "", {"B1"}},
      {"only the stored owner", json::object(), "C", {"C"}},
      {"nothing", nullptr, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(staffAccountsFromPayload(c.payload, c.previousOwner), c.staff);
  }
}

}  // namespace
}  // namespace pc::api_impl::group_notice
