// Validators, summaries, optional flags and the service table of the group records.
#include "protocol/group/group.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/runtime/codec.h"
#include "../rule_test_support.h"
#include "protocol/runtime/registry.h"

namespace proto = pc::protocol;
namespace group = pc::protocol::group;
using proto::sdkws::GroupInfo;
using proto::sdkws::RequestPagination;

namespace {

using namespace pc::protocol::testing;

// Sets the type alone and leaves the other fields at their defaults, so a failing row can be put
// down to the type.
GroupInfo OfType(int32_t type) {
  GroupInfo g;
  g.GroupType = type;
  return g;
}

TEST(GroupCheck, CreateGroupReq) {
  // Each row holds a label, a request and the exact error text expected. The rows with two faults
  // fix the order of the checks: a missing group is reported before a missing owner, and so is a
  // bad type. Types 0 to 2 pass, with -1 and 3 as the nearest refused values, and 1000 members
  // pass while 1001 do not.
  ExpectChecks<group::CreateGroupReq>({
      {"no group, no owner", {}, "groupInfo is empty"},
      {"type 3 before owner", {.GroupInfo = OfType(3)}, "GroupType is invalid"},
      {"type -1 before owner", {.GroupInfo = OfType(-1)}, "GroupType is invalid"},
      {"no owner", {.GroupInfo = OfType(2)}, "ownerUserID is empty"},
      {"type 0", {.GroupInfo = OfType(0), .OwnerUserID = "o"}, ""},
      {"type 1", {.GroupInfo = OfType(1), .OwnerUserID = "o"}, ""},
      {"type 2, 1000 members", {.MemberUserIDs = IDs(1000), .GroupInfo = OfType(2), .OwnerUserID = "o"}, ""},
      {"1001 members",
       {.MemberUserIDs = IDs(1001), .GroupInfo = OfType(2), .OwnerUserID = "o"},
       "too many MemberUserIDs, need to be less than 1000"},
  });
}

TEST(GroupCheck, IdentifierListsTestPresence) {
  // The check asks whether the list is present, not whether it has entries. The binary form cannot
  // carry an empty list, so decoding one leaves the field unset and the request is refused, while
  // JSON [] sets an empty list and passes. A null and a missing key both leave it unset.
  ExpectChecks<group::GetGroupsInfoReq>({
      {"binary without entries", FromBinary<group::GetGroupsInfoReq>(""), "GroupIDs is empty"},
      {"JSON []", FromJson<group::GetGroupsInfoReq>(R"({"groupIDs":[]})"), ""},
      {"JSON null", FromJson<group::GetGroupsInfoReq>(R"({"groupIDs":null})"), "GroupIDs is empty"},
      {"JSON key missing", FromJson<group::GetGroupsInfoReq>("{}"), "GroupIDs is empty"},
      {"set empty in memory", {.GroupIDs = std::vector<std::string>{}}, ""},
  });
  // Two empty, identical user IDs pass, so code that uses the list after this check must cope with
  // blanks and duplicates.
  ExpectChecks<group::GetGroupMembersInfoReq>({
      {"no group", {.UserIDs = IDs(1)}, "groupID is empty"},
      {"unset", {.GroupID = "g"}, "userIDs is empty"},
      {"empty and repeated ids are not looked at", {.GroupID = "g", .UserIDs = std::vector<std::string>{"", ""}}, ""},
  });
  // 1000 entries are the largest accepted list and 1001 the smallest refused one; the group and
  // the presence of the list are required as well.
  ExpectChecks<group::KickGroupMemberReq>({
      {"no group", {.KickedUserIDs = IDs(1)}, "groupID is empty"},
      {"unset", {.GroupID = "g"}, "kickUserIDs is empty"},
      {"1000", {.GroupID = "g", .KickedUserIDs = IDs(1000)}, ""},
      {"1001", {.GroupID = "g", .KickedUserIDs = IDs(1001)}, "too many KickedUserIDs, need to be less than 1000"},
  });
  // Same limits as for kicking, but the error names this request's own field, so the two texts
  // cannot be shared.
  ExpectChecks<group::InviteUserToGroupReq>({
      {"no group", {.InvitedUserIDs = IDs(1)}, "groupID is empty"},
      {"unset", {.GroupID = "g"}, "invitedUserIDs is empty"},
      {"1000", {.GroupID = "g", .InvitedUserIDs = IDs(1000)}, ""},
      {"1001", {.GroupID = "g", .InvitedUserIDs = IDs(1001)}, "too many InvitedUserIDs, need to be less than 1000"},
  });
}

TEST(GroupCheck, SetGroupMemberInfoDoesNotCheckItsElements) {
  // Has a user but no group, which makes it invalid when checked alone and still acceptable as a
  // list element.
  group::SetGroupMemberInfo no_group{.UserID = "u"};
  // Only presence and length of the list are tested. Passing this check therefore says nothing
  // about the elements, and code that relies on their group or user has to check each one
  // separately.
  ExpectChecks<group::SetGroupMemberInfoReq>({
      {"unset", {}, "members is empty"},
      {"element without group", {.Members = std::vector{no_group}}, ""},
      {"1000", {.Members = std::vector(1000, no_group)}, ""},
      {"1001", {.Members = std::vector(1001, no_group)}, "too many Members, need to be less than 1000"},
  });
  // The same no_group record that passed inside the list fails here. A record that names a group
  // and a user but changes nothing is accepted.
  ExpectChecks<group::SetGroupMemberInfo>({
      {"element without group", no_group, "GroupID is empty"},
      {"no user", {.GroupID = "g"}, "userID is empty"},
      {"no changes given", {.GroupID = "g", .UserID = "u"}, ""},
  });
}

TEST(GroupCheck, JoinTransferAndMute) {
  // Sources 1 to 4 are valid, with 0 and 5 as the nearest refused values. Since 0 is also what an
  // unset source holds, leaving it out is an error. Source 2 alone needs an inviter; 1, 3 and 4
  // pass without one.
  ExpectChecks<group::JoinGroupReq>({
      {"no group", {.JoinSource = 1}, "groupID is empty"},
      {"source 0", {.GroupID = "g", .JoinSource = 0}, "joinSource is invalid"},
      {"source 5", {.GroupID = "g", .JoinSource = 5}, "joinSource is invalid"},
      {"invited without inviter", {.GroupID = "g", .JoinSource = 2}, "inviterUserID is empty"},
      {"invited with inviter", {.GroupID = "g", .JoinSource = 2, .InviterUserID = "me"}, ""},
      {"source 1", {.GroupID = "g", .JoinSource = 1}, ""},
      {"source 3", {.GroupID = "g", .JoinSource = 3}, ""},
      {"source 4", {.GroupID = "g", .JoinSource = 4}, ""},
  });
  // With nothing set the group is reported first. Both owners are required, and the rows that lack
  // one of them show that each has its own error text.
  ExpectChecks<group::TransferGroupOwnerReq>({
      {"nothing", {}, "groupID is empty"},
      {"no old owner", {.GroupID = "g", .NewOwnerUserID = "n"}, "oldOwnerUserID is empty"},
      {"no new owner", {.GroupID = "g", .OldOwnerUserID = "o"}, "newOwnerUserID is empty"},
      {"all", {.GroupID = "g", .OldOwnerUserID = "o", .NewOwnerUserID = "n"}, ""},
  });
  // The duration is a plain integer, so 0 and "not given" look the same and both are refused as
  // empty. One second is the smallest value shown to pass.
  ExpectChecks<group::MuteGroupMemberReq>({
      {"no group", {.UserID = "u", .MutedSeconds = 1}, "groupID is empty"},
      {"no user", {.GroupID = "g", .MutedSeconds = 1}, "userID is empty"},
      {"0 seconds", {.GroupID = "g", .UserID = "u", .MutedSeconds = 0}, "mutedSeconds is empty"},
      {"1 second", {.GroupID = "g", .UserID = "u", .MutedSeconds = 1}, ""},
  });
  ExpectChecks<group::CancelMuteGroupMemberReq>({
      {"no group", {.UserID = "u"}, "groupID is empty"},
      {"no user", {.GroupID = "g"}, "userID is empty"},
      {"both", {.GroupID = "g", .UserID = "u"}, ""},
  });
}

TEST(GroupCheck, GroupOnlyRequestsAndTheirSpelling) {
  // QuitGroupReq does not look at userID.
  ExpectChecks<group::QuitGroupReq>({{"empty", {.UserID = "u"}, "groupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  // Like the quit request above, these need nothing but a group. The exact text is compared, so
  // changing the case of a single letter in a validator breaks a row.
  ExpectChecks<group::GetGroupMemberReq>({{"empty", {}, "groupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  ExpectChecks<group::DismissGroupReq>({{"empty", {}, "groupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  ExpectChecks<group::MuteGroupReq>({{"empty", {}, "groupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  ExpectChecks<group::CancelMuteGroupReq>({{"empty", {}, "groupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  ExpectChecks<group::GetFullGroupMemberUserIDsReq>({{"empty", {}, "groupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  // From here on the text begins with a capital G, unlike the rows above, and the three requests
  // that use it must keep it.
  ExpectChecks<group::GetGroupMemberUserIDsReq>({{"empty", {}, "GroupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  ExpectChecks<group::GetGroupInfoCacheReq>({{"empty", {}, "GroupID is empty"}, {"set", {.GroupID = "g"}, ""}});
  // With both fields missing, the group is reported before the member.
  ExpectChecks<group::GetGroupMemberCacheReq>({
      {"nothing", {}, "GroupID is empty"},
      {"no member", {.GroupID = "g"}, "GroupMemberID is empty"},
      {"both", {.GroupID = "g", .GroupMemberID = "m"}, ""},
  });
  // A hash of 0 is accepted, so an unset hash passes too; only the user is required.
  ExpectChecks<group::GetFullJoinGroupIDsReq>({
      {"no user", {.IdHash = 7}, "userID is empty"},
      {"user, hash 0", {.IdHash = 0, .UserID = "u"}, ""},
  });
}

TEST(GroupCheck, PagedRequestsTestPageNumberOnly) {
  // The page number is tested before the filter: page 0 with filter 9 breaks both rules and
  // reports the page. Filters 0 to 5 are valid at both ends, with -1 and 6 refused.
  ExpectChecks<group::GetGroupMemberListReq>({
      {"no group", {.Pagination = Page(1)}, "groupID is empty"},
      {"no page", {.GroupID = "g"}, "pagination is empty"},
      {"page 0 whatever the filter", {.Pagination = Page(0), .GroupID = "g", .Filter = 9}, "pageNumber is invalid"},
      {"filter 5", {.Pagination = Page(1), .GroupID = "g", .Filter = 5}, ""},
      {"filter 0", {.Pagination = Page(1), .GroupID = "g", .Filter = 0}, ""},
      {"filter 6", {.Pagination = Page(1), .GroupID = "g", .Filter = 6}, "filter is invalid"},
      {"filter -1", {.Pagination = Page(1), .GroupID = "g", .Filter = -1}, "filter is invalid"},
  });
  // The page comes before the user, as the empty request shows. Page numbers start at 1, so -1 is
  // refused, but the second argument of Page, the number of entries to show, is not checked, and
  // code that uses it has to handle 0.
  ExpectChecks<group::GetJoinedGroupListReq>({
      {"no page, no user", {}, "pagination is empty"},
      {"page -1", {.Pagination = Page(-1), .FromUserID = "u"}, "pageNumber is invalid"},
      {"no user", {.Pagination = Page(1)}, "fromUserID is empty"},
      {"show 0 is not looked at", {.Pagination = Page(1, 0), .FromUserID = "u"}, ""},
  });
  // Here the group is reported before the missing page, so the place of the page check differs
  // from request to request.
  ExpectChecks<group::GetGroupAllMemberReq>({
      {"no group, no page", {}, "groupID is empty"},
      {"no page", {.GroupID = "g"}, "pagination is empty"},
      {"page 0", {.Pagination = Page(0), .GroupID = "g"}, "pageNumber is invalid"},
      {"page 1", {.Pagination = Page(1), .GroupID = "g"}, ""},
  });
  ExpectChecks<group::GetGroupApplicationListReq>({
      {"no page, no user", {}, "pagination is empty"},
      {"page 0", {.Pagination = Page(0), .FromUserID = "u"}, "pageNumber is invalid"},
      {"no user", {.Pagination = Page(1)}, "fromUserID is empty"},
      {"all", {.Pagination = Page(1), .FromUserID = "u"}, ""},
  });
  // The reverse of the previous request: an empty record reports the user first and the page
  // second. The text also has a capital U.
  ExpectChecks<group::GetUserReqApplicationListReq>({
      {"no user, no page", {}, "UserID is empty"},
      {"no page", {.UserID = "u"}, "pagination is empty"},
      {"page 0", {.Pagination = Page(0), .UserID = "u"}, "pageNumber is invalid"},
      {"all", {.Pagination = Page(1), .UserID = "u"}, ""},
  });
}

TEST(GroupCheck, GroupApplicationResponseReq) {
  // Accepted results are -1, 0 and 1, so an unhandled 0 is not an error. The first row has both a
  // missing group and a bad result and reports the group.
  ExpectChecks<group::GroupApplicationResponseReq>({
      {"no group, bad result", {.FromUserID = "f", .HandleResult = 2}, "groupID is empty"},
      {"no applicant", {.GroupID = "g", .HandleResult = 1}, "fromUserID is empty"},
      {"refuse", {.GroupID = "g", .FromUserID = "f", .HandleResult = -1}, ""},
      {"unhandled", {.GroupID = "g", .FromUserID = "f", .HandleResult = 0}, ""},
      {"accept", {.GroupID = "g", .FromUserID = "f", .HandleResult = 1}, ""},
      {"2", {.GroupID = "g", .FromUserID = "f", .HandleResult = 2}, "handleResult is invalid"},
      {"-2", {.GroupID = "g", .FromUserID = "f", .HandleResult = -2}, "handleResult is invalid"},
  });
}

TEST(GroupFormat, ListsSwitchToTextAboveTheirLimit) {
  // Logged gives "itself" while the answer is logged as the record and "len is N" once only its
  // length is. The switch comes above the limit: 20 groups are still logged in full and 21 are
  // not.
  EXPECT_EQ(Logged(group::GetGroupsInfoResp{.GroupInfos = std::vector<GroupInfo>(20)}), "itself");
  EXPECT_EQ(Logged(group::GetGroupsInfoResp{.GroupInfos = std::vector<GroupInfo>(21)}), "len is 21");
  EXPECT_EQ(Logged(group::GetJoinedGroupListResp{.Groups = std::vector<GroupInfo>(20)}), "itself");
  EXPECT_EQ(Logged(group::GetJoinedGroupListResp{.Groups = std::vector<GroupInfo>(21)}), "len is 21");
  using Member = proto::sdkws::GroupMemberFullInfo;
  // Member lists have a higher limit than group lists, 50 entries instead of 20.
  EXPECT_EQ(Logged(group::GetGroupMemberListResp{.Members = std::vector<Member>(50)}), "itself");
  EXPECT_EQ(Logged(group::GetGroupMemberListResp{.Members = std::vector<Member>(51)}), "len is 51");
  using Request = proto::sdkws::GroupRequest;
  EXPECT_EQ(Logged(group::GetGroupApplicationListResp{.GroupRequests = std::vector<Request>(50)}), "itself");
  EXPECT_EQ(Logged(group::GetGroupApplicationListResp{.GroupRequests = std::vector<Request>(51)}), "len is 51");
  // The element type is the same as in the answer above, but the limit is 20 here and 50 there, so
  // the limit belongs to the answer and not to the element.
  EXPECT_EQ(Logged(group::GetUserReqApplicationListResp{.GroupRequests = std::vector<Request>(20)}), "itself");
  EXPECT_EQ(Logged(group::GetUserReqApplicationListResp{.GroupRequests = std::vector<Request>(21)}), "len is 21");
  // An unset list counts as short and does not fail.
  EXPECT_EQ(Logged(group::GetGroupsInfoResp{}), "itself");

  group::BatchGetIncrementalGroupMemberResp batch;
  EXPECT_EQ(Logged(batch), "itself");
  // Indexing the map inserts a default entry, so the keys g0 to g49 make exactly 50 entries
  // without any value being assigned.
  for (int i = 0; i < 50; ++i) batch.RespList["g" + std::to_string(i)];
  EXPECT_EQ(Logged(batch), "itself");
  // Must be a new key; repeating an old one would leave the count at 50 and the text unchanged.
  batch.RespList["g50"];
  EXPECT_EQ(Logged(batch), "len is 51");
}

TEST(GroupWire, AbsentAndFalseSendMessageDiffer) {
  // The flag has three states: unset, false and true. The pair below differs only in unset against
  // false, which a plain bool could not express.
  group::DismissGroupReq absent{.GroupID = "g"};
  group::DismissGroupReq no{.GroupID = "g", .SendMessage = false};
  // 0x0a is the tag of field 1 with a length, (1 << 3) | 2, followed by length 1 and the letter g.
  // The unset flag adds no bytes.
  EXPECT_EQ(Bin(absent), "\x0a\x01g");
  // 0x18 is field 3 as a varint, 3 << 3, and its value is 0. The length 5 is passed explicitly
  // because the text ends in a zero byte, at which a plain C string would stop.
  EXPECT_EQ(Bin(no), std::string("\x0a\x01g\x18\x00", 5));
  // In JSON the unset flag is null, while deleteMember, a plain bool, is written as false.
  EXPECT_EQ(Json(absent), R"({"groupID":"g","deleteMember":false,"sendMessage":null})");
  EXPECT_EQ(Json(no), R"({"groupID":"g","deleteMember":false,"sendMessage":false})");
  // The getter returns false for both states, so code that must tell them apart has to ask the
  // field itself.
  EXPECT_FALSE(absent.GetSendMessage());
  EXPECT_FALSE(no.GetSendMessage());
  // The difference survives a round trip in both forms: no bytes or null read back as unset, a
  // written false as present.
  EXPECT_FALSE(FromBinary<group::DismissGroupReq>(Bin(absent)).SendMessage.has_value());
  EXPECT_TRUE(FromBinary<group::DismissGroupReq>(Bin(no)).SendMessage.has_value());
  EXPECT_FALSE(FromJson<group::DismissGroupReq>(Json(absent)).SendMessage.has_value());
  EXPECT_TRUE(FromJson<group::DismissGroupReq>(Json(no)).SendMessage.has_value());

  // The field numbers of the other three flags.
  EXPECT_EQ(Bin(group::CreateGroupReq{.SendMessage = false}), std::string("\x28\x00", 2));
  // The flag has no common number across requests: tag 0x28 above is field 5, 5 << 3, while 0x20
  // here and in the next line is field 4.
  EXPECT_EQ(Bin(group::KickGroupMemberReq{.SendMessage = true}), "\x20\x01");
  EXPECT_EQ(Bin(group::InviteUserToGroupReq{.SendMessage = false}), std::string("\x20\x00", 2));
  // A record with nothing set encodes to no bytes, so the bytes above come from the flag alone.
  EXPECT_EQ(Bin(group::CreateGroupReq{}), "");
}

TEST(GroupWire, WrapperValuesArePresentEvenWhenZero) {
  group::SetGroupInfoExReq set{.GroupID = "g", .NeedVerification = proto::wrapperspb::Int32(0)};
  // 0x3a is field 7 with a length, (7 << 3) | 2. The wrapper is a nested record, and its inner 0
  // is left out as a default, so presence shows only as a zero length.
  EXPECT_EQ(Bin(set), std::string("\x0a\x01g\x3a\x00", 5));
  // JSON writes the wrapper as the bare number 0, without an object around it, and wrappers that
  // are not set as null.
  EXPECT_EQ(Json(set), R"({"groupID":"g","groupName":null,"notification":null,"introduction":null,"ex":null,)"
                       R"("needVerification":0,"lookMemberInfo":null,"applyMemberFriend":null})");
}

TEST(GroupWire, RespListIsLeftOutWhenEmpty) {
  group::BatchGetIncrementalGroupMemberResp batch;
  // An empty map loses its key entirely, unlike an unset list, which is written as null.
  EXPECT_EQ(Json(batch), "{}");
  batch.RespList["g1"].Version = 3;
  std::string j = Json(batch);
  // rfind with position 0 matches only at the start, so this tests a prefix and leaves the rest of
  // the nested record open.
  EXPECT_EQ(j.rfind(R"({"respList":{"g1":{"version":3,"versionID":"","full":false,"delete":null,)", 0), 0u) << j;
  EXPECT_EQ(FromJson<group::BatchGetIncrementalGroupMemberResp>(j), batch);
}

TEST(GroupSchema, ServiceDeclaresItsCallsInOrder) {
  // The lookup key is the path of the schema file, and a null result must stop the test before f
  // is used.
  const proto::FileMeta* f = proto::FindFile("group/group.proto");
  ASSERT_NE(f, nullptr);
  // The record count is checked here in the registry and below in the parsed descriptor, so adding
  // a record to the schema means changing both, and the total of 63 in the next test.
  EXPECT_EQ(f->messages.size(), 62u);
  google::protobuf::FileDescriptorProto fd;
  // The registry holds the schema as serialized bytes; parsing them with Google's own descriptor
  // type tests them independently of this project's decoder.
  ASSERT_TRUE(fd.ParseFromArray(f->raw_descriptor.data(), static_cast<int>(f->raw_descriptor.size())));
  EXPECT_EQ(fd.package(), "ombrix.group");
  EXPECT_EQ(fd.message_type_size(), 62);
  ASSERT_EQ(fd.service_size(), 1);
  const auto& svc = fd.service(0);
  EXPECT_EQ(svc.name(), "group");
  // Compared by index, so the order counts as well as the names, including which calls start with
  // a capital letter.
  const std::vector<std::string> calls = {"createGroup",
                                          "joinGroup",
                                          "quitGroup",
                                          "getGroupsInfo",
                                          "setGroupInfoEx",
                                          "getGroupApplicationList",
                                          "getGroupApplicationUnhandledCount",
                                          "getUserReqApplicationList",
                                          "transferGroupOwner",
                                          "groupApplicationResponse",
                                          "getGroupMemberList",
                                          "getGroupMembersInfo",
                                          "kickGroupMember",
                                          "getJoinedGroupList",
                                          "inviteUserToGroup",
                                          "dismissGroup",
                                          "muteGroupMember",
                                          "cancelMuteGroupMember",
                                          "muteGroup",
                                          "cancelMuteGroup",
                                          "setGroupMemberInfo",
                                          "getGroupMemberUserIDs",
                                          "GetGroupInfoCache",
                                          "GetGroupMemberCache",
                                          "getIncrementalGroupMember",
                                          "BatchGetIncrementalGroupMember",
                                          "getIncrementalJoinGroup",
                                          "GetFullGroupMemberUserIDs",
                                          "GetFullJoinGroupIDs"};
  // Stops the test on a mismatch, because the loop below indexes calls with the descriptor's
  // method count.
  ASSERT_EQ(svc.method_size(), static_cast<int>(calls.size()));
  for (int i = 0; i < svc.method_size(); ++i) {
    SCOPED_TRACE(calls[i]);
    EXPECT_EQ(svc.method(i).name(), calls[i]);
    // Request and answer are named after the call; the first letter is as each record declares it.
    const std::string stem = calls[i].substr(1);
    // The type name carries a leading dot and the package, so only its end is compared. For
    // createGroup the stem is reateGroup, which fits both CreateGroupReq and createGroupReq.
    EXPECT_TRUE(svc.method(i).input_type().ends_with(stem + "Req")) << svc.method(i).input_type();
    EXPECT_TRUE(svc.method(i).output_type().ends_with(stem + "Resp")) << svc.method(i).output_type();
  }
  // The one map entry is a nested record of the standard entry form.
  int batch = -1;
  for (int i = 0; i < fd.message_type_size(); ++i)
    if (fd.message_type(i).name() == "BatchGetIncrementalGroupMemberResp") batch = i;
  // Still -1 if the record was not found, which must not be used as an index in the lines below.
  ASSERT_GE(batch, 0);
  ASSERT_EQ(fd.message_type(batch).nested_type_size(), 1);
  EXPECT_EQ(fd.message_type(batch).nested_type(0).name(), "RespListEntry");
  EXPECT_TRUE(fd.message_type(batch).nested_type(0).options().map_entry());
  // field() counts from zero, so 1 is the value field, after the key. The schema name starts with
  // a small g, while the C++ type starts with a capital.
  EXPECT_EQ(fd.message_type(batch).nested_type(0).field(1).type_name(), ".ombrix.group.getIncrementalGroupMemberResp");
}

TEST(GroupSchema, MapEntryIsRegisteredByFullName) {
  const proto::FileMeta* f = proto::FindFile("group/group.proto");
  ASSERT_NE(f, nullptr);
  // 62 declared records plus the one entry record of the map field, every one found by full name.
  ASSERT_EQ(f->map_entries.size(), 1u);
  int registered = 0;
  // Map entries are kept in a list of their own, apart from the declared records, so both lists
  // have to be walked.
  for (const auto* list : {&f->messages, &f->map_entries})
    for (auto mf : *list) {
      // The lists hold functions that return the description, not the descriptions themselves.
      const proto::MessageMeta* m = mf();
      // Compares addresses, so a second record registered under the same name would fail as well
      // as a missing one.
      EXPECT_EQ(proto::FindMessage(m->full_name), m) << m->full_name;
      registered += proto::FindMessage(m->full_name) == m;
    }
  // The count keeps the loop from passing without having checked anything, as it would with empty
  // lists.
  EXPECT_EQ(registered, 63);

  using Entry = group::BatchGetIncrementalGroupMemberResp_RespListEntry;
  // The registered name joins the outer and nested record with a dot, where the C++ type uses an
  // underscore.
  const proto::MessageMeta* entry = proto::FindMessage("ombrix.group.BatchGetIncrementalGroupMemberResp.RespListEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, &Entry::Meta());
  ASSERT_EQ(entry->fields.size(), 2u);
  EXPECT_EQ(entry->fields[0].name, "key");
  EXPECT_EQ(entry->fields[1].name, "value");
  // The path leads through the descriptor by zero-based index: record 61, the last of the 62, and
  // its nested record 0.
  EXPECT_EQ(Entry::Descriptor().path, (std::vector<int>{61, 0}));

  // The entry record is exactly what the map writes for each of its keys.
  group::BatchGetIncrementalGroupMemberResp batch;
  batch.RespList["g1"].Version = 3;
  Entry one{.Key = std::string("g1"), .Value = group::GetIncrementalGroupMemberResp{.Version = 3}};
  const std::string entry_bin = Bin(one);
  // A map is written as a repeated record: tag 0x0a for field 1, the length, then the entry. The
  // length is written as a single byte, which holds only while the entry is shorter than 128
  // bytes.
  EXPECT_EQ(Bin(batch), "\x0a" + std::string(1, static_cast<char>(entry_bin.size())) + entry_bin);
  EXPECT_EQ(Json(one).rfind(R"({"key":"g1","value":{"version":3,)", 0), 0u) << Json(one);
  Entry back;
  // Reads the entry back as a record of its own, so its key and value must decode without the
  // surrounding map.
  ASSERT_EQ(proto::Unmarshal(entry_bin, back), nullptr);
  EXPECT_EQ(back, one);
}

}  // namespace
