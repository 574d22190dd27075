// The rules of the space notices without an engine: the joined-list edits, the version reader and
// which notices each handler takes.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/space/notice/role_mark_list.h"
#include "export/api_impl/space/notice/space_notify.h"

namespace pc::api_impl::space_notice {
namespace {

using joined_space::Json;

// The payload's id and the items' ids are both trimmed before they are compared, so "s1 " finds
// the item holding " s1 ". A match swaps the whole item: the name "One" is gone afterwards,
// because the payload does not carry it. The second item with the same id stays, the text entry is
// passed over and kept, and a blank or absent id returns the list as it was.
TEST(SpaceNoticeRules, UpsertReplacesTheFirstItemOfThePayloadsSpaceOrAppends) {
  const Json list = Json::parse(R"(["not an object",{"spaceId":" s1 ","name":"One"},{"spaceId":"s1","name":"Twin"}])");
  struct Case {
    const char* payload;
    const char* want;
  } cases[] = {
      {R"({"spaceId":"  ","spaceMember":{}})", R"(["not an object",{"spaceId":" s1 ","name":"One"},{"spaceId":"s1","name":"Twin"}])"},
      {R"({"spaceMember":{}})", R"(["not an object",{"spaceId":" s1 ","name":"One"},{"spaceId":"s1","name":"Twin"}])"},
      {R"({"spaceId":"s1 ","spaceMember":{"nickname":"me"}})",
       R"(["not an object",{"spaceId":"s1 ","spaceMember":{"nickname":"me"}},{"spaceId":"s1","name":"Twin"}])"},
      {R"({"spaceId":"s2","spaceMember":{}})",
       R"(["not an object",{"spaceId":" s1 ","name":"One"},{"spaceId":"s1","name":"Twin"},{"spaceId":"s2","spaceMember":{}}])"},
  };
  // Want and result go through the same parser and dump, so spacing in the literals has no effect
  // on the comparison.
  for (const auto& c : cases) {
    EXPECT_EQ(upsertJoinedPayload(list, Json::parse(c.payload)).dump(), Json::parse(c.want).dump()) << c.payload;
  }
}

// Unlike the upsert, a patch edits the matched item in place. Here name, introduction and
// available come from the payload, and a null is written as a value instead of being skipped. The
// nested spaceMember keeps its nickname "me", the unknown member extra is dropped, and spaceNo
// keeps "7" because the payload does not name it.
TEST(SpaceNoticeRules, PatchSetsOnlyTheProfileMembersThePayloadNames) {
  const Json list = Json::parse(R"([{"spaceId":"s1","name":"One","spaceMember":{"nickname":"me"},"spaceNo":"7"},
                                    {"spaceId":"s1","name":"Twin"}])");
  const Json payload = Json::parse(
      R"({"spaceId":"s1","name":"Renamed","introduction":null,"available":false,"spaceMember":{"nickname":"x"},"extra":1})");
  EXPECT_EQ(patchJoinedListFields(list, " s1 ", payload).dump(),
            Json::parse(R"([{"spaceId":"s1","name":"Renamed","spaceMember":{"nickname":"me"},"spaceNo":"7",
                             "introduction":null,"available":false},{"spaceId":"s1","name":"Twin"}])")
                .dump());
  // An id that is not in the list changes nothing; a patch does not append, since it carries only
  // part of an item.
  EXPECT_EQ(patchJoinedListFields(list, "s9", payload).dump(), list.dump());
}

// Fractions are cut off, so 9.7 and " 9.5 " both give 9, and a negative number is kept. 1e30 does
// not fit in int64_t and is clamped to the maximum, since converting it directly is undefined in
// C++. Values of other kinds, a missing member and a payload that is not an object read as 0.
TEST(SpaceNoticeRules, RoleMarkedVersionsReadNumbersAndNumberTexts) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* payload;
    int64_t want;
  } cases[] = {
      {R"({"roleMarkedVer":9})", 9},         {R"({"roleMarkedVer":9.7})", 9},
      {R"({"roleMarkedVer":"9"})", 9},       {R"({"roleMarkedVer":" 9.5 "})", 9},
      {R"({"roleMarkedVer":-3})", -3},       {R"({"roleMarkedVer":1e30})", kMax},
      {R"({"roleMarkedVer":"1e30"})", kMax}, {R"({"roleMarkedVer":"nine"})", 0},
      {R"({"roleMarkedVer":true})", 0},      {R"({"roleMarkedVer":null})", 0},
      {R"({"roleMarkedVer":[9]})", 0},       {R"({})", 0},
      {R"([9])", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(roleMarkedVerFromPayload(nlohmann::json::parse(c.payload)), c.want) << c.payload;
}

// The action text alone decides whether a handler takes a notice: the kinds "group" and "friend"
// are not the usual ones for these actions. The space and role handlers also answer for a null
// instance, so they must check it before they use it.
TEST(SpaceNoticeRules, EachHandlerTakesItsOwnActionsWhateverTheKind) {
  const nlohmann::json payload = nlohmann::json::object();
  for (const char* action :
       {"space_apply_pending", "space_apply_refused", "space_member_joined", "space_access_changed",
        "space_member_use_changed", "space_member_role_changed", "space_member_removed", "space_profile_changed",
        "space_availability_changed"}) {
    EXPECT_TRUE(tryHandleSpacePlatformNotify(nullptr, "group", action, "s1", "", "", payload)) << action;
  }
  // Actions are matched exactly. A trailing space is enough to refuse one, and the actions of the
  // other two handlers are left for them.
  for (const char* action : {"space_member_joined ", "role_mark_list_changed", "object_provider_changed", ""}) {
    EXPECT_FALSE(tryHandleSpacePlatformNotify(nullptr, "space", action, "s1", "", "", payload)) << action;
  }
  EXPECT_TRUE(tryHandleRoleMarkListNotify(nullptr, "friend", "role_mark_list_changed", "s1", "", "", payload));
  EXPECT_FALSE(tryHandleRoleMarkListNotify(nullptr, "space", "space_member_joined", "s1", "", "", payload));
  // The provider handler needs an instance to take its notice.
  EXPECT_FALSE(tryHandleObjectProviderNotify(nullptr, "node", "object_provider_changed", "s1", "", "", payload));
}

// No selected node: the provider notice is taken and changes nothing.
TEST(SpaceNoticeRules, WithoutASelectedNodeAProviderNoticeChangesNothing) {
  // Provider memory belongs to the process, not to the instance, so it is emptied first; otherwise
  // entries of an earlier test could make the checks below fail.
  object_providers::clearProviderMemory();
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000bf02");
  const auto payload = nlohmann::json::parse(R"({"providers":[{"providerId":"p1","enabled":true}],"pvdCfgVer":4})");
  EXPECT_TRUE(tryHandleObjectProviderNotify(inst, "node", "object_provider_changed", "s1", "", "", payload));
  // Having an instance does not widen what the handler takes; the action must still be its own.
  EXPECT_FALSE(tryHandleObjectProviderNotify(inst, "node", "space_member_joined", "s1", "", "", payload));
  EXPECT_TRUE(object_providers::cachedProviderList("").empty());
  EXPECT_EQ(object_providers::lookupProviderPrefix("p1"), "");
  // A space notice is taken too; with no (node, account) there is no record to change and nothing
  // is scheduled.
  EXPECT_TRUE(tryHandleSpacePlatformNotify(inst, "space", "space_member_joined", "s1", "", "",
                                           nlohmann::json::parse(R"({"spaceId":"s1","spaceMember":{}})")));
  // The running flag is shared with the backfill work, so it is read under its mutex.
  std::lock_guard lock(inst->spaceBackfillMu);
  EXPECT_FALSE(inst->spaceBackfillRunning);
}

}  // namespace
}  // namespace pc::api_impl::space_notice
