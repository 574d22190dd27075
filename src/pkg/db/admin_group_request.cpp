// An administrator's group requests. The record has store operations but its table is never
// made, so every statement fails on the missing table; each operation answers that failure.
#include "pkg/db/database.h"
#include "pkg/db/model_struct/field.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {

using model_struct::F;
using model_struct::LocalGroupRequest;
using sqlite::Where;

const sqlite::Model<LocalGroupRequest>& GroupRequestModel() {
  using T = LocalGroupRequest;
  // Built once, on the first call; C++ makes the initialisation of a local static thread-safe. The
  // object is never deleted, so the returned reference stays valid even while other statics are
  // destroyed at exit.
  static const auto* m = new sqlite::Model<T>([] {
    sqlite::Model<T> model{{}, {
        F<T>({"group_id", "varchar(64)", true}, &T::GroupID, "groupID"),
        F<T>({"group_name", "varchar(255)"}, &T::GroupName, "groupName"),
        F<T>({"notification", "varchar(255)"}, &T::Notification, "notification"),
        F<T>({"introduction", "varchar(255)"}, &T::Introduction, "introduction"),
        F<T>({"group_avatar_provider_id", "varchar(64)"}, &T::GroupAvatarProviderId, "groupAvatarProviderId"),
        F<T>({"group_avatar_object_key", "varchar(255)"}, &T::GroupAvatarObjectKey, "groupAvatarObjectKey"),
        F<T>({"create_time", "integer"}, &T::CreateTime, "createTime"),
        F<T>({"status", "integer"}, &T::Status, "status"),
        F<T>({"creator_user_id", "varchar(64)"}, &T::CreatorUserID, "creatorUserID"),
        F<T>({"group_type", "integer"}, &T::GroupType, "groupType"),
        F<T>({"owner_user_id", "varchar(64)"}, &T::OwnerUserID, "ownerUserID"),
        F<T>({"member_count", "integer"}, &T::MemberCount, "memberCount"),
        F<T>({"user_id", "varchar(64)", true}, &T::UserID, "userID"),
        F<T>({"nickname", "varchar(255)"}, &T::Nickname, "nickname"),
        F<T>({"user_avatar_provider_id", "varchar(64)"}, &T::UserAvatarProviderId, "userAvatarProviderId"),
        F<T>({"user_avatar_object_key", "varchar(255)"}, &T::UserAvatarObjectKey, "userAvatarObjectKey"),
        F<T>({"handle_result", "integer"}, &T::HandleResult, "handleResult"),
        F<T>({"req_msg", "varchar(255)"}, &T::ReqMsg, "reqMsg"),
        F<T>({"handle_msg", "varchar(255)"}, &T::HandledMsg, "handledMsg"),
        F<T>({"req_time", "integer"}, &T::ReqTime, "reqTime"),
        F<T>({"handle_user_id", "varchar(64)"}, &T::HandleUserID, "handleUserID"),
        F<T>({"handle_time", "integer"}, &T::HandledTime, "handledTime"),
        F<T>({"ex", "varchar(1024)"}, &T::Ex, "ex"),
        F<T>({"attached_info", "varchar(1024)"}, &T::AttachedInfo, "attachedInfo"),
        F<T>({"join_source", "integer"}, &T::JoinSource, "joinSource"),
        F<T>({"inviter_user_id", "varchar(64)"}, &T::InviterUserID, "inviterUserID"),
    }};
    // The fields belong to the base type LocalGroupRequest, but the table name comes from the
    // administrator's type, which shares those fields.
    model.def.name = LocalAdminGroupRequest::TableName();
    // The column list is derived from the field list, so a column added above needs no second
    // entry here.
    for (const auto& f : model.fields) model.def.columns.push_back(f.col);
    return model;
  }());
  return *m;
}

const char* Table() { return LocalAdminGroupRequest::TableName(); }

}  // namespace

Error DataBase::InsertAdminGroupRequest(Ctx ctx, const LocalAdminGroupRequest& row) {
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "InsertAdminGroupRequest failed");
  // The row is passed as its base type, the type the model's member pointers refer to.
  return errs::WrapMsg(sqlite::Insert<LocalGroupRequest>(*w, GroupRequestModel(), Table(), row),
                       "InsertAdminGroupRequest failed");
}

Error DataBase::DeleteAdminGroupRequest(Ctx ctx, const std::string& groupId, const std::string& userId) {
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "DeleteAdminGroupRequest failed");
  auto n = sqlite::Delete(*w, Table(), Where().And("group_id=? and user_id=?", {groupId, userId}));
  // Only a failed statement is an error. The number of deleted rows is not examined, so a count of
  // 0 is a success.
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteAdminGroupRequest failed");
}

// Every column of the row, selected by its key; a row that changed nothing, for whatever reason,
// is "no update".
Error DataBase::UpdateAdminGroupRequest(Ctx ctx, const LocalAdminGroupRequest& row) {
  // Shared by the exits below, so a closed database, a failed statement and an unmatched key give
  // the caller one and the same error.
  auto noUpdate = [] { return errs::WrapMsg(errs::New("RowsAffected == 0"), "no update"); };
  std::map<std::string, sqlite::Value> cols;
  // The key columns are left out because they select the row in the condition below. All other
  // columns are written, empty texts and zeros included, so the caller must pass a complete row
  // and not just the changed fields.
  for (const auto& f : GroupRequestModel().fields)
    if (!f.col.primary) cols[f.col.name] = sqlite::GetValue(f, static_cast<const LocalGroupRequest&>(row));
  auto w = writing(ctx);
  if (!w) return noUpdate();
  auto n = sqlite::UpdateColumns(*w, GroupRequestModel(), Table(), cols,
                                 Where().And("group_id = ? AND user_id = ?", {row.GroupID, row.UserID}));
  // The count may be read only when the statement succeeded, hence the order of the two tests. The
  // cause of a failure goes to the log, as the returned error does not carry it.
  if (!n || *n == 0) {
    if (!n) vylog::Warn(ctx, "UpdateAdminGroupRequest failed", n.error());
    return noUpdate();
  }
  return nullptr;
}

Result<std::vector<LocalAdminGroupRequest>> DataBase::GetAdminGroupApplication(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::Wrap(NotOpen()));
  // The empty condition selects all requests, whatever their status, with the latest created
  // first.
  auto rows = sqlite::Find(*r, GroupRequestModel(), Table(), {}, sqlite::Page{"create_time DESC"});
  if (!rows) return std::unexpected(errs::Wrap(rows.error()));
  std::vector<LocalAdminGroupRequest> out(rows->size());
  // The model yields base objects, so each is moved into the base part of an administrator row
  // made beforehand. Any field the derived type adds would keep its default.
  for (size_t i = 0; i < rows->size(); ++i) static_cast<LocalGroupRequest&>(out[i]) = std::move((*rows)[i]);
  return out;
}

}  // namespace pc::db
