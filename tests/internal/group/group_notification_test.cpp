// Group notifications under the fake clock: which reach the listener, in which JSON form, and
// what is only logged.
#include <future>
#include <thread>

#include "group_fixture.h"

namespace pc::group::testing {
namespace {

using std::chrono::seconds;

// The member count is above the signed 32-bit maximum and the name holds an ampersand, so the
// expected texts below also pin number width and escaping.
const nlohmann::json kGroupInfo = {
    {"groupID", "g1"},         {"groupName", "Team & Co"}, {"notification", "n"},     {"introduction", "i"},
    {"ownerUserID", "o1"},     {"createTime", 1700},       {"memberCount", 4000000000u}, {"ex", "e"},
    {"status", 1},             {"creatorUserID", "c1"},    {"groupType", 2},       {"needVerification", 1},
    {"lookMemberInfo", 1},     {"applyMemberFriend", 1},   {"notificationUpdateTime", 9}, {"notificationUserID", "nu"},
    {"spaceId", "s1"}};

// The group name and the user's "ex" differ from the values expected in the output, so a field
// taken from the wrong object shows up in the comparison.
nlohmann::json Request(const std::string& groupID) {
  return {{"userInfo", {{"userID", "alice"}, {"nickname", "Alice"}, {"ex", "ignored"}}},
          {"groupInfo", {{"groupID", groupID}, {"groupName", "request's own"}}},
          {"handleResult", 1},
          {"reqMsg", "let me in"},
          {"handleMsg", "welcome"},
          {"reqTime", 11},
          {"handleUserID", "o1"},
          {"handleTime", 12},
          {"ex", "rx"},
          {"joinSource", 3},
          {"inviterUserID", "inv"},
          {"spaceId", "s1"}};
}

nlohmann::json Application(const std::string& uuid) { return {{"uuid", uuid}, {"request", Request("g9")}}; }

class GroupNotificationTest : public GroupFixture {
 protected:
  // Drops the JSON and keeps the order, for tests that care only about which callbacks ran.
  std::vector<std::string> Ops() const {
    std::vector<std::string> out;
    for (const auto& [op, text] : listener->Calls()) out.push_back(op);
    return out;
  }
};

// The notice at 0 s passes, the one at 5 s falls inside the window, and the one at 11 s is past
// it, which makes two reports from three notices.
TEST_F(GroupNotificationTest, AnApplicationIsReportedOncePerWindow) {
  group->DoNotification(Ctx(), Notice(1503, Application("u-1")));
  clock->Advance(seconds(5));
  group->DoNotification(Ctx(), Notice(1503, Application("u-1")));
  clock->Advance(seconds(6));  // 11 s after the first
  group->DoNotification(Ctx(), Notice(1503, Application("u-1")));
  EXPECT_EQ(Ops(), (std::vector<std::string>{"OnGroupApplicationAdded", "OnGroupApplicationAdded"}));

  // The filter looks at the uuid only, not at the kind.
  group->DoNotification(Ctx(), Notice(1505, Application("u-2")));
  // Dropped although its kind is new, because u-2 was just reported as 1505; the same kind with
  // u-3 goes through.
  group->DoNotification(Ctx(), Notice(1506, Application("u-2")));
  group->DoNotification(Ctx(), Notice(1506, Application("u-3")));
  EXPECT_EQ(Ops(), (std::vector<std::string>{"OnGroupApplicationAdded", "OnGroupApplicationAdded",
                                             "OnGroupApplicationAccepted", "OnGroupApplicationRejected"}));
  // A notice held back by the filter is not an error and must not be logged as one.
  EXPECT_TRUE(ErrorLines().empty());
}

// The notice at 6 s is the duplicate. If it restarted the window, the one at 12 s would be only 6
// s after it and would be dropped too, leaving one call.
TEST_F(GroupNotificationTest, ADuplicateDoesNotMoveTheWindow) {
  for (int at : {0, 6, 12}) {
    // Advances by the difference between steps, 0 then 6 then 6, because the fake clock moves
    // relative to its current time.
    clock->Advance(seconds(at == 0 ? 0 : 6));
    group->DoNotification(Ctx(), Notice(1503, Application("u-1")));
  }
  EXPECT_EQ(listener->Calls().size(), 2u);  // 0 s and 12 s
}

TEST_F(GroupNotificationTest, TheApplicationJsonTakesTheTipsGroup) {
  nlohmann::json tips = Application("u-1");
  // The request carries group g9 as well; the expected text has g1, so the group at the top of the
  // tips wins.
  tips["group"] = kGroupInfo;
  group->DoNotification(Ctx(), Notice(1503, tips));
  nlohmann::json bare = Application("u-2");
  bare["request"].erase("spaceId");
  bare["request"].erase("userInfo");
  group->DoNotification(Ctx(), Notice(1505, bare));
  group->DoNotification(Ctx(), Notice(1506, {{"uuid", "u-3"}}));

  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The whole text is compared, so key order counts. The member count is narrowed to signed 32
  // bits here: 4000000000 - 4294967296 = -294967296. The request's handleMsg and handleTime come
  // out as handledMsg and handledTime.
  EXPECT_EQ(calls[0].second,
            R"({"spaceId":"s1","groupID":"g1","groupName":"Team \u0026 Co","notification":"n","introduction":"i",)"
            R"("groupAvatarProviderId":"","groupAvatarObjectKey":"","createTime":1700,"status":1,)"
            R"("creatorUserID":"c1","groupType":2,"ownerUserID":"o1","memberCount":-294967296,"userID":"alice",)"
            R"("nickname":"Alice","userAvatarProviderId":"","userAvatarObjectKey":"","handleResult":1,)"
            R"("reqMsg":"let me in","handledMsg":"welcome","reqTime":11,"handleUserID":"o1","handledTime":12,)"
            R"("ex":"rx","attachedInfo":"","joinSource":3,"inviterUserID":"inv"})");
  // Without the tips' group the request's own is used; no space, no user: left out and empty.
  EXPECT_EQ(calls[1].second.rfind(R"({"groupID":"g9","groupName":"request's own","notification":"",)", 0), 0u)
      << calls[1].second;
  EXPECT_NE(calls[1].second.find(R"("userID":"","nickname":"",)"), std::string::npos) << calls[1].second;
  // Without any request every field is empty.
  EXPECT_EQ(calls[2].first, "OnGroupApplicationRejected");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(calls[2].second.rfind(R"({"groupID":"","groupName":"",)", 0), 0u) << calls[2].second;
}

// Two identical dismissals with no time between them are both reported, so the filter for
// applications does not apply here.
TEST_F(GroupNotificationTest, ADismissalIsReportedEveryTime) {
  group->DoNotification(Ctx(), Notice(1511, {{"group", kGroupInfo}}));
  group->DoNotification(Ctx(), Notice(1511, {{"group", kGroupInfo}}));
  group->DoNotification(Ctx(), Notice(1511, {{"opUser", {{"userID", "o1"}}}}));
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // Unlike the application text, this one keeps the member count at its full 4000000000.
  const std::string groupJson =
      R"({"groupID":"g1","groupName":"Team \u0026 Co","notification":"n","introduction":"i","ownerUserID":"o1",)"
      R"("createTime":1700,"memberCount":4000000000,"ex":"e","status":1,"creatorUserID":"c1","groupType":2,)"
      R"("needVerification":1,"lookMemberInfo":1,"applyMemberFriend":1,"notificationUpdateTime":9,)"
      R"("notificationUserID":"nu","spaceId":"s1"})";
  EXPECT_EQ(calls[0], (Call{"OnGroupDismissed", groupJson}));
  EXPECT_EQ(calls[1], (Call{"OnGroupDismissed", groupJson}));
  // Tips without a group still reach the listener, with the JSON text null in place of an object.
  EXPECT_EQ(calls[2], (Call{"OnGroupDismissed", "null"}));
}

TEST_F(GroupNotificationTest, OtherKindsAreDecodedAndDropped) {
  for (int32_t type : {1501, 1502, 1504, 1508, 1509, 1510, 1512, 1513, 1514, 1515, 1516, 1517, 1518, 1519, 1520}) {
    group->DoNotification(Ctx(), Notice(type, {{"group", kGroupInfo}}));
  }
  // This kind needs the group: the failure cases below send it without one and get "group is nil".
  // With a group it is dropped quietly like the others.
  group->DoNotification(Ctx(), Notice(1507, {{"group", kGroupInfo}}));
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(GroupNotificationTest, FailuresAreLoggedAndNothingIsReported) {
  struct Case {
    protocol::sdkws::MsgData msg;
    std::string error;
  };
  // The first three carry readable tips and fail on their type alone. The last three fail at
  // different depths: the content itself, an empty detail string, and a detail string cut off in
  // the middle of an object.
  const std::vector<Case> cases = {
      {Notice(1521, Application("u-1")), "unknown tips type, contentType=1521"},
      {Notice(1598, nlohmann::json::object()), "unknown tips type, contentType=1598"},
      {Notice(1303, {{"userID", "u1"}}), "unknown tips type, contentType=1303"},
      {Notice(1507, {{"opUser", {{"userID", "o1"}}}}), "group is nil, groupID: "},
      {Raw(1503, "not json"), "json Unmarshal failed"},
      {Raw(1511, R"({"detail":""})"), "json Unmarshal failed"},
      {Raw(1503, R"({"detail":"{\"uuid\":"})"), "json Unmarshal failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Error lines pile up over the cases, so each case checks for exactly one more than before.
    const size_t before = ErrorLines().size();
    group->DoNotification(Ctx(), c.msg);
    auto lines = ErrorLines();
    ASSERT_EQ(lines.size(), before + 1);
    // ErrorLines joins the message and its error with ": ", which is where this prefix ends.
    EXPECT_EQ(lines.back().rfind("DoGroupNotification failed: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(c.error), std::string::npos) << lines.back();
  }
  EXPECT_TRUE(listener->Calls().empty());
}

TEST_F(GroupNotificationTest, TheListenerIsAskedForAtEveryCallback) {
  auto later = std::make_shared<RecordingGroupListener>();
  std::shared_ptr<RecordingGroupListener> current = listener;
  // The getter refers to a local variable, so swapping it takes effect at the next notice, and no
  // notice may be sent after the test body returns.
  group->SetGroupListener([&current] { return current; });
  group->DoNotification(Ctx(), Notice(1511, {{"group", kGroupInfo}}));
  current = later;
  group->DoNotification(Ctx(), Notice(1511, {{"group", kGroupInfo}}));
  current = nullptr;
  group->DoNotification(Ctx(), Notice(1511, {{"group", kGroupInfo}}));  // none: nothing happens
  EXPECT_EQ(listener->Calls().size(), 1u);
  EXPECT_EQ(later->Calls().size(), 1u);
}

// Applications run without the module's lock, so a reader that takes it is not held up by one.
TEST_F(GroupNotificationTest, ApplicationsLeaveTheModuleLockFree) {
  // Lives outside the hook so that the result can be read after the notification has returned.
  std::future<errs::Error> reader;
  listener->during = [&](const std::string&) {
    // The reader needs a thread of its own because the callback is still running on this one. If
    // the notification held the module lock, the reader could not finish until the callback
    // returned, and the bounded wait would fail instead of hanging.
    reader = std::async(std::launch::async, [&] { return group->SyncAllJoinedGroupsAndMembersWithLock(Ctx()); });
    // The wait is in real time, which the fake clock does not affect. A failure here leaves only
    // the hook, not the test.
    ASSERT_EQ(reader.wait_for(seconds(30)), std::future_status::ready);
  };
  group->DoNotification(Ctx(), Notice(1503, Application("u-1")));
  // Not valid means the hook never ran, and calling get() on such a future is undefined.
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(reader.get(), nullptr);
}

}  // namespace
}  // namespace pc::group::testing
