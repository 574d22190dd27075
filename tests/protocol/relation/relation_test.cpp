// Validators, summaries and JSON keys of the friend and blacklist records.
#include "protocol/relation/relation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/runtime/codec.h"
#include "../rule_test_support.h"
#include "protocol/runtime/registry.h"

namespace proto = pc::protocol;
namespace rel = pc::protocol::relation;
using proto::sdkws::RequestPagination;

namespace {

using namespace pc::protocol::testing;

TEST(RelationCheck, PagedRequests) {
  // An empty request breaks both rules, so its text shows which one runs first. Here it is the
  // page; the three request types below test the user first. Page numbers start at 1, and a show
  // number of 0 is accepted.
  ExpectChecks<rel::GetPaginationFriendsReq>({
      {"no page, no user: page first", {}, "pagination is empty"},
      {"page 0", {.Pagination = Page(0), .UserID = "u"}, "pageNumber is invalid"},
      {"page -1", {.Pagination = Page(-1), .UserID = "u"}, "pageNumber is invalid"},
      {"no user", {.Pagination = Page(1)}, "userID is empty"},
      {"page 1, show 0", {.Pagination = Page(1, 0), .UserID = "u"}, ""},
  });
  ExpectChecks<rel::GetPaginationBlacksReq>({
      {"no page, no user: user first", {}, "userID is empty"},
      {"no page", {.UserID = "u"}, "pagination is empty"},
      {"page 0", {.UserID = "u", .Pagination = Page(0)}, "pageNumber is invalid"},
      {"page -1", {.UserID = "u", .Pagination = Page(-1)}, "pageNumber is invalid"},
      {"page 1, show 0", {.UserID = "u", .Pagination = Page(1, 0)}, ""},
  });
  ExpectChecks<rel::GetPaginationFriendsApplyToReq>({
      {"no page, no user: user first", {}, "userID is empty"},
      {"no page", {.UserID = "u"}, "pagination is empty"},
      {"page 0", {.UserID = "u", .Pagination = Page(0)}, "pageNumber is invalid"},
      {"page -1", {.UserID = "u", .Pagination = Page(-1)}, "pageNumber is invalid"},
      {"page 1, show 0", {.UserID = "u", .Pagination = Page(1, 0)}, ""},
  });
  // The value 99 in the result filter must not matter to the check, which ends with the user and
  // the page.
  ExpectChecks<rel::GetPaginationFriendsApplyFromReq>({
      {"no page, no user: user first", {}, "userID is empty"},
      {"no page", {.UserID = "u"}, "pagination is empty"},
      {"page 0", {.UserID = "u", .Pagination = Page(0)}, "pageNumber is invalid"},
      {"page -1", {.UserID = "u", .Pagination = Page(-1)}, "pageNumber is invalid"},
      {"page 1, show 0, results not looked at",
       {.UserID = "u", .Pagination = Page(1, 0), .HandleResults = std::vector<int32_t>{99}},
       ""},
  });
}

// With both ids empty, the text tells which one a type tests first. The order differs between
// types, and callers see it in the error, so it is fixed here for each type separately.
TEST(RelationCheck, UserPairsInTheirOwnOrder) {
  ExpectChecks<rel::ApplyToAddFriendReq>({
      {"both empty: to first", {}, "toUserID is empty"},
      {"no from", {.ToUserID = "t"}, "fromUserID is empty"},
      {"both", {.FromUserID = "f", .ToUserID = "t"}, ""},
  });
  ExpectChecks<rel::RespondFriendApplyReq>({
      {"both empty: to first", {}, "toUserID is empty"},
      {"no from", {.ToUserID = "t"}, "fromUserID is empty"},
      {"both, result not looked at", {.FromUserID = "f", .ToUserID = "t", .HandleResult = 42}, ""},
  });
  // Tests the sender first, the reverse of the two friend application requests above.
  ExpectChecks<rel::GetDesignatedFriendsApplyReq>({
      {"both empty: from first", {}, "fromUserID is empty"},
      {"no to", {.FromUserID = "f"}, "toUserID is empty"},
      {"both", {.FromUserID = "f", .ToUserID = "t"}, ""},
  });
  ExpectChecks<rel::IsFriendReq>({
      {"both empty", {}, "userID1 is empty"},
      {"no second", {.UserID1 = "a"}, "userID2 is empty"},
      {"both", {.UserID1 = "a", .UserID2 = "b"}, ""},
  });
  ExpectChecks<rel::IsBlackReq>({
      {"both empty", {}, "userID1 is empty"},
      {"no second", {.UserID1 = "a"}, "userID2 is empty"},
      {"both", {.UserID1 = "a", .UserID2 = "b"}, ""},
  });
  ExpectChecks<rel::AddBlackReq>({
      {"no owner", {.BlackUserID = "b"}, "ownerUserID is empty"},
      {"no black", {.OwnerUserID = "o"}, "blackUserID is empty"},
      {"both", {.OwnerUserID = "o", .BlackUserID = "b"}, ""},
  });
  ExpectChecks<rel::RemoveBlackReq>({
      {"no owner", {.BlackUserID = "b"}, "ownerUserID is empty"},
      {"no black", {.OwnerUserID = "o"}, "blackUserID is empty"},
      {"both", {.OwnerUserID = "o", .BlackUserID = "b"}, ""},
  });
  // The first two cases give the same text whether the friend is set or not, so the owner is
  // tested before the friend.
  ExpectChecks<rel::DeleteFriendReq>({
      {"no owner, friend set", {.FriendUserID = "f"}, "ownerUserID is empty"},
      {"no owner, no friend", {}, "ownerUserID is empty"},
      {"no friend", {.OwnerUserID = "o"}, "friendUserID is empty"},
      {"both", {.OwnerUserID = "o", .FriendUserID = "f"}, ""},
  });
  // The hash takes no part in the check: 5 does not make up for a missing user, and 0 is accepted.
  ExpectChecks<rel::GetFullFriendUserIDsReq>({
      {"no user", {.IdHash = 5}, "userID is empty"},
      {"user, hash 0", {.UserID = "u"}, ""},
  });
}

TEST(RelationCheck, FriendListsTestPresenceAndBound) {
  // The list has to be set, though it may be empty: [] from JSON passes, while null, a missing key
  // and a binary form without entries all leave it unset. The bytes 0x0a 0x01 "o" carry the owner
  // alone. The largest accepted size is 1000 ids. Texts are matched exactly, including the capital
  // S in friendUserIDS, which the next type spells differently.
  ExpectChecks<rel::ImportFriendReq>({
      {"no owner", {.FriendUserIDs = IDs(1)}, "ownerUserID is empty"},
      {"binary without entries", FromBinary<rel::ImportFriendReq>("\x0a\x01o"), "friendUserIDS is empty"},
      {"JSON []", FromJson<rel::ImportFriendReq>(R"({"ownerUserID":"o","friendUserIDs":[]})"), ""},
      {"JSON null", FromJson<rel::ImportFriendReq>(R"({"ownerUserID":"o","friendUserIDs":null})"),
       "friendUserIDS is empty"},
      {"JSON key missing", FromJson<rel::ImportFriendReq>(R"({"ownerUserID":"o"})"), "friendUserIDS is empty"},
      {"1000", {.OwnerUserID = "o", .FriendUserIDs = IDs(1000)}, ""},
      {"1001", {.OwnerUserID = "o", .FriendUserIDs = IDs(1001)}, "too many FriendUserIDs, need to be less than 1000"},
  });
  // The cases follow the import request above, presence and limit of 1000 alike. A request that
  // names a friend but changes nothing is accepted too.
  ExpectChecks<rel::UpdateFriendsReq>({
      {"no owner", {.FriendUserIDs = IDs(1)}, "ownerUserID is empty"},
      {"binary without entries", FromBinary<rel::UpdateFriendsReq>("\x0a\x01o"), "friendUserIDs is empty"},
      {"JSON []", FromJson<rel::UpdateFriendsReq>(R"({"ownerUserID":"o","friendUserIDs":[]})"), ""},
      {"JSON null", FromJson<rel::UpdateFriendsReq>(R"({"ownerUserID":"o","friendUserIDs":null})"),
       "friendUserIDs is empty"},
      {"one id, no changes given", {.OwnerUserID = "o", .FriendUserIDs = IDs(1)}, ""},
      {"1000", {.OwnerUserID = "o", .FriendUserIDs = IDs(1000)}, ""},
      {"1001", {.OwnerUserID = "o", .FriendUserIDs = IDs(1001)}, "too many FriendUserIDs, need to be less than 1000"},
  });
  // Shares the presence rule of the two requests above but not their limit, so a shared helper for
  // the three would have to leave the limit out here.
  ExpectChecks<rel::GetDesignatedFriendsReq>({
      {"no owner", {.FriendUserIDs = IDs(1)}, "ownerUserID is empty"},
      {"unset", {.OwnerUserID = "o"}, "friendUserIDS is empty"},
      {"5000, no upper bound", {.OwnerUserID = "o", .FriendUserIDs = IDs(5000)}, ""},
  });
}

TEST(RelationFormat, CountsAndTotals) {
  using Friend = proto::sdkws::FriendInfo;
  using Request = proto::sdkws::FriendRequest;
  // Up to 20 friends the response is logged in full; 21 is the first size that is cut down to its
  // count.
  EXPECT_EQ(Logged(rel::GetPaginationFriendsResp{.FriendsInfo = std::vector<Friend>(20)}), "itself");
  EXPECT_EQ(Logged(rel::GetPaginationFriendsResp{.FriendsInfo = std::vector<Friend>(21)}), "len is 21");
  // The application pages go by `total`, whatever the list holds.
  EXPECT_EQ(Logged(rel::GetPaginationFriendsApplyToResp{.Total = 21}), "len is 21");
  // The list of 30 alone would be over the bound, but a total of 20 keeps the full form. The line
  // above shows the reverse: no list at all and a total of 21 gives the short form.
  EXPECT_EQ(Logged(rel::GetPaginationFriendsApplyToResp{.FriendRequests = std::vector<Request>(30), .Total = 20}),
            "itself");
  EXPECT_EQ(Logged(rel::GetPaginationFriendsApplyFromResp{.Total = 21}), "len is 21");
  EXPECT_EQ(Logged(rel::GetPaginationFriendsApplyFromResp{.FriendRequests = std::vector<Request>(30), .Total = 20}),
            "itself");
}

TEST(RelationJson, FriendRequestsKeys) {
  // The two response types differ in the first letter of this key, capital F here and small f in
  // the next line. Clients read these keys, so the difference has to stay. An unset list is
  // written as null, not [].
  EXPECT_EQ(Json(rel::GetPaginationFriendsApplyToResp{.Total = 1}), R"({"FriendRequests":null,"total":1})");
  EXPECT_EQ(Json(rel::GetPaginationFriendsApplyFromResp{.Total = 1}), R"({"friendRequests":null,"total":1})");
  // No field has the exact key, so letter case is ignored.
  for (const char* key : {"friendRequests", "friendrequests", "FRIENDREQUESTS", "FriendRequests"}) {
    // Adds the key to a failure message, as the four passes would otherwise look the same.
    SCOPED_TRACE(key);
    auto r = FromJson<rel::GetPaginationFriendsApplyToResp>(std::string(R"({")") + key +
                                                            R"(":[{"fromUserID":"a"}],"total":1})");
    // Stops the test before the next line would index into an empty list.
    ASSERT_EQ(r.GetFriendRequests().size(), 1u);
    EXPECT_EQ(r.GetFriendRequests()[0].FromUserID, "a");
  }
}

TEST(RelationWire, AbsentAndFalseWrapperDiffer) {
  rel::UpdateFriendsReq absent{.OwnerUserID = "o"};
  // A wrapper has three states: unset, holding false and holding true. An update request needs the
  // first two kept apart, so that leaving a flag alone differs from switching it off.
  rel::UpdateFriendsReq no{.OwnerUserID = "o", .IsPinned = proto::wrapperspb::Bool(false)};
  EXPECT_EQ(Bin(absent), "\x0a\x01o");
  // 0x1a is the tag of field 3 (3 times 8 plus 2), and 0x00 is the length of its record, which is
  // empty because a false value is not written inside it. The length 5 is given because the text
  // ends in a zero byte, which would otherwise be taken for the terminator and dropped.
  EXPECT_EQ(Bin(no), std::string("\x0a\x01o\x1a\x00", 5));
  EXPECT_EQ(Json(absent), R"({"ownerUserID":"o","friendUserIDs":null,"isPinned":null,"remark":null,"ex":null})");
  // The wrapper appears as a bare false, not as a nested object, and null stands for the unset
  // one.
  EXPECT_EQ(Json(no), R"({"ownerUserID":"o","friendUserIDs":null,"isPinned":false,"remark":null,"ex":null})");
  // Reading the text back must restore the same two states: false gives a present wrapper, null an
  // absent one.
  EXPECT_TRUE(FromJson<rel::UpdateFriendsReq>(Json(no)).IsPinned.has_value());
  EXPECT_FALSE(FromJson<rel::UpdateFriendsReq>(Json(absent)).IsPinned.has_value());
}

TEST(RelationSchema, LowerCaseNamesAndPositions) {
  const proto::FileMeta* f = proto::FindFile("relation/relation.proto");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->messages.size(), 36u);
  // Lookup uses the schema's own spelling with a small g, while the C++ type starts with a capital
  // G.
  EXPECT_NE(proto::FindMessage("ombrix.relation.getPaginationFriendsReq"), nullptr);
  EXPECT_EQ(rel::GetPaginationFriendsReq::Descriptor().path, std::vector<int>{0});
  // Positions count from zero, so the last of the 36 records has 35. Inserting a record before it
  // would shift this number.
  EXPECT_EQ(rel::GetFullFriendUserIDsResp::Descriptor().path, std::vector<int>{35});
  EXPECT_EQ(Json(rel::DeleteFriendResp{}), "{}");
}

}  // namespace
