// The two reconcilers of the module. The local group tables are not kept, so most of their
// callbacks succeed without work; the joined-group notice still reports to the listener and the
// conversation list.
#include "internal/group/group.h"
#include "pkg/common/dispatch.h"
#include "pkg/constant/constant.h"
#include "pkg/syncer/page_request.h"
#include "protocol/group/group.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::group {
namespace {

namespace pgroup = protocol::group;

// Passed with a group ID to DeleteVersionSync when the syncer deletes a joined group.
constexpr const char* kGroupEntitiesVersionTable = "local_group_entities_version";
constexpr const char* kJoinedGroupRoute = "/platform/space/group/joined";
constexpr const char* kGroupMembersRoute = "/platform/space/group/members";
// Goes into the page requests of both syncers as ShowNumber.
constexpr int32_t kSyncPageSize = 100;
constexpr int64_t kGroupFullSyncLimit = 1000;
constexpr int32_t kGroupStatusDismissed = 2;

// Row is whatever the callback slot carries: a single record, a vector for batch inserts, or a
// string for WithDeleteAll.
template <class Row>
errs::Error NoWork(const syncer::Ctx&, const Row&) {
  return nullptr;
}

}  // namespace

// Builds both syncers as locals and stores them only when both succeed, so a failure leaves both
// members empty. It must succeed before the object is handed out, because JoinedGroupSyncer and
// MemberSyncer dereference the optionals.
errs::Error Group::initSyncer() {
  // The callbacks capture a plain this: the syncer lives inside the Group, and a shared_ptr would
  // form a cycle that keeps the object alive.
  auto groups = GroupSyncer::New2({
      GroupSyncer::WithInsert(&NoWork<LocalGroup>),
      GroupSyncer::WithDelete([this](const syncer::Ctx& ctx, const LocalGroup& row) -> errs::Error {
        // The database is fetched at each call, because none is set yet when NewGroup builds the
        // syncer; SetDataBase comes later.
        auto store = db();
        if (!store) return errs::New("no database for the joined-group version", {"groupID", row.GroupID});
        return store->DeleteVersionSync(ctx.get(), kGroupEntitiesVersionTable, row.GroupID);
      }),
      GroupSyncer::WithUpdate([](const syncer::Ctx&, const LocalGroup&, const LocalGroup&) -> errs::Error {
        return nullptr;
      }),
      GroupSyncer::WithUUID([](const LocalGroup& row) { return row.GroupID; }),
      GroupSyncer::WithNotice(
          [this](const syncer::Ctx& ctx, int state, const LocalGroup* first, const LocalGroup* second) {
            return joinedGroupNotice(ctx, state, first, second);
          }),
      GroupSyncer::WithBatchInsert(&NoWork<std::vector<LocalGroup>>),
      GroupSyncer::WithDeleteAll(&NoWork<std::string>),
      GroupSyncer::WithBatchPageReq([](const std::string& userID) {
        pgroup::GetJoinedGroupListReq req;
        req.FromUserID = userID;
        // Only the user and the page size are set here; the page number keeps its default.
        req.Pagination.Mut().ShowNumber = kSyncPageSize;
        return syncer::MakePagedRequest<LocalGroup, pgroup::GetJoinedGroupListResp>(std::move(req));
      }),
      GroupSyncer::WithBatchPageRespConvertFunc([](const pgroup::GetJoinedGroupListResp& resp) {
        std::vector<LocalGroup> rows;
        // A response without a group list yields an empty vector, not an error.
        if (resp.Groups) {
          rows.reserve(resp.Groups->size());
          for (const auto& info : *resp.Groups) rows.push_back(ServerGroupInfoToLocalGroup(info));
        }
        return rows;
      }),
      GroupSyncer::WithReqApiRouter(kJoinedGroupRoute),
      GroupSyncer::WithFullSyncLimit(kGroupFullSyncLimit),
  });
  if (!groups) return groups.error();

  using MemberKey = std::pair<std::string, std::string>;
  // A member needs two identifiers as its key: the same user in groups g1 and g2 must count as two
  // rows.
  auto members = GroupMemberSyncer::New2({
      GroupMemberSyncer::WithInsert(&NoWork<LocalGroupMember>),
      GroupMemberSyncer::WithDelete(&NoWork<LocalGroupMember>),
      GroupMemberSyncer::WithUpdate(
          [](const syncer::Ctx&, const LocalGroupMember&, const LocalGroupMember&) -> errs::Error { return nullptr; }),
      GroupMemberSyncer::WithUUID([](const LocalGroupMember& row) { return MemberKey(row.GroupID, row.UserID); }),
      GroupMemberSyncer::WithNotice(
          [](const syncer::Ctx&, int, const LocalGroupMember*, const LocalGroupMember*) -> errs::Error {
            // Member changes reach neither the listener nor the conversation list.
            return nullptr;
          }),
      GroupMemberSyncer::WithBatchInsert(&NoWork<std::vector<LocalGroupMember>>),
      GroupMemberSyncer::WithDeleteAll(&NoWork<std::string>),
      GroupMemberSyncer::WithBatchPageReq([](const std::string& groupID) {
        pgroup::GetGroupMemberListReq req;
        req.GroupID = groupID;
        req.Pagination.Mut().ShowNumber = kSyncPageSize;
        return syncer::MakePagedRequest<LocalGroupMember, pgroup::GetGroupMemberListResp>(std::move(req));
      }),
      GroupMemberSyncer::WithBatchPageRespConvertFunc([](const pgroup::GetGroupMemberListResp& resp) {
        std::vector<LocalGroupMember> rows;
        if (resp.Members) {
          rows.reserve(resp.Members->size());
          for (const auto& m : *resp.Members) rows.push_back(ServerGroupMemberToLocalGroupMember(m));
        }
        return rows;
      }),
      GroupMemberSyncer::WithReqApiRouter(kGroupMembersRoute),
      GroupMemberSyncer::WithFullSyncLimit(kGroupFullSyncLimit),
  });
  if (!members) return members.error();

  groupSyncer_.emplace(std::move(*groups));
  groupMemberSyncer_.emplace(std::move(*members));
  return nullptr;
}

// Tells the conversation list the group's face and name, on the conversation event loop.
void Group::postFaceNickname(const ccontext::ContextPtr& ctx, const LocalGroup& group) const {
  // Name and avatar are sent together, even when only one of them changed.
  common::SourceIDAndSessionType change;
  change.SourceID = group.GroupID;
  change.SessionType = constant::GroupChatType;
  change.Avatar = model_struct::AvatarJSON(group.AvatarRef());
  change.Nickname = group.GroupName;
  // A full queue is logged by the post itself; the notice still succeeds.
  (void)common::DispatchUpdateConversation(ctx, "", kConvActFaceNickname, change, conversationEventQueue_);
}

// The state decides which rows are read: an insert reads first, a delete reads second, and an
// update reads both, first as the server row and second as the local one. The caller must supply
// the rows its state needs.
errs::Error Group::joinedGroupNotice(const ccontext::ContextPtr& ctx, int state, const LocalGroup* first,
                                     const LocalGroup* second) {
  switch (state) {
    case syncer::StateInsert:
      // Without a listener only the callback is skipped; the conversation list is still updated.
      if (auto l = listener()) l->OnJoinedGroupAdded(jsonx::Write(*first));
      postFaceNickname(ctx, *first);
      return nullptr;
    case syncer::StateUpdate: {
      const LocalGroup& server = *first;
      const LocalGroup& local = *second;
      const bool dismissed = server.Status == kGroupStatusDismissed;
      // The row is parsed back into a JSON tree so that it is logged as an object, not as an
      // escaped string. With exceptions off, text that fails to parse gives a discarded value
      // instead of a throw.
      vylog::Info(ctx.get(), "groupSyncer trigger update",
                  {"groupID", server.GroupID, "data", nlohmann::json::parse(jsonx::Write(server), nullptr, false),
                   "isDismissed", dismissed});
      // Dismissal takes precedence: if the status is 2 and the name changed as well,
      // OnGroupDismissed is reported and no face or name is posted. For a group not dismissed, a
      // change in another field alone, such as Introduction, is just logged.
      if (dismissed) {
        if (auto l = listener()) l->OnGroupDismissed(jsonx::Write(server));
      } else if (server.GroupName != local.GroupName || server.AvatarRef() != local.AvatarRef()) {
        postFaceNickname(ctx, server);
      }
      return nullptr;
    }
    case syncer::StateDelete: {
      // The row is const, so a copy is changed: a group of 25 members is reported with a count of
      // 0 while the source row keeps 25.
      LocalGroup left = *second;
      left.MemberCount = 0;
      if (auto l = listener()) l->OnJoinedGroupDeleted(jsonx::Write(left));
      return nullptr;
    }
    default:
      // Other states count as success and report nothing.
      return nullptr;
  }
}

}  // namespace pc::group
