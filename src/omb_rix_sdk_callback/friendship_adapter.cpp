#include "omb_rix_sdk_callback/friendship_adapter.h"

#include "pkg/ccontext/context.h"
#include "tools/jsonx/writer.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk_callback {
namespace {

using Method = void (OnFriendshipListener::*)(const std::string&);

void Forward(const ListenerGetter<OnFriendshipListener>& getter, std::string_view name, std::string_view key,
             const nlohmann::ordered_json& record, Method method) {
  const std::string text = jsonx::Dump(record);
  vylog::Debug(ccontext::Context::Background().get(), name, {key, nlohmann::json::parse(text)});
  std::shared_ptr<OnFriendshipListener> listener = getter ? getter() : nullptr;
  if (!listener) return;
  ((*listener).*method)(text);
}

void PutSpace(nlohmann::ordered_json& j, const std::string& space) {
  if (!space.empty()) j["spaceId"] = space;
}

}  // namespace

nlohmann::ordered_json FriendJSON(const model_struct::LocalFriend& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  PutSpace(j, f.SpaceId);
  j["ownerUserID"] = f.OwnerUserID;
  j["friendUserID"] = f.FriendUserID;
  j["remark"] = f.Remark;
  j["createTime"] = f.CreateTime;
  j["addSource"] = f.AddSource;
  j["operatorUserID"] = f.OperatorUserID;
  j["nickname"] = f.Nickname;
  j["ex"] = f.Ex;
  j["attachedInfo"] = f.AttachedInfo;
  j["isPinned"] = f.IsPinned;
  return j;
}

nlohmann::ordered_json BlackJSON(const model_struct::LocalBlack& b) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  PutSpace(j, b.SpaceId);
  j["ownerUserID"] = b.OwnerUserID;
  j["blockUserID"] = b.BlockUserID;
  j["nickname"] = b.Nickname;
  j["avatarProviderId"] = b.AvatarProviderId;
  j["avatarObjectKey"] = b.AvatarObjectKey;
  j["createTime"] = b.CreateTime;
  j["addSource"] = b.AddSource;
  j["operatorUserID"] = b.OperatorUserID;
  j["ex"] = b.Ex;
  j["attachedInfo"] = b.AttachedInfo;
  return j;
}

nlohmann::ordered_json FriendRequestJSON(const model_struct::LocalFriendRequest& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  PutSpace(j, r.SpaceId);
  j["fromUserID"] = r.FromUserID;
  j["fromNickname"] = r.FromNickname;
  j["fromAvatarProviderId"] = r.FromAvatarProviderId;
  j["fromAvatarObjectKey"] = r.FromAvatarObjectKey;
  j["toUserID"] = r.ToUserID;
  j["toNickname"] = r.ToNickname;
  j["toAvatarProviderId"] = r.ToAvatarProviderId;
  j["toAvatarObjectKey"] = r.ToAvatarObjectKey;
  j["handleResult"] = r.HandleResult;
  j["reqMsg"] = r.ReqMsg;
  j["createTime"] = r.CreateTime;
  j["handlerUserID"] = r.HandlerUserID;
  j["handleMsg"] = r.HandleMsg;
  j["handleTime"] = r.HandleTime;
  j["ex"] = r.Ex;
  j["attachedInfo"] = r.AttachedInfo;
  return j;
}

void onFriendshipListener::OnFriendApplicationAdded(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationAdded", "friendApplication", FriendRequestJSON(r),
          &OnFriendshipListener::OnFriendApplicationAdded);
}
void onFriendshipListener::OnFriendApplicationDeleted(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationDeleted", "friendApplication", FriendRequestJSON(r),
          &OnFriendshipListener::OnFriendApplicationDeleted);
}
void onFriendshipListener::OnFriendApplicationAccepted(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationAccepted", "friendApplication", FriendRequestJSON(r),
          &OnFriendshipListener::OnFriendApplicationAccepted);
}
void onFriendshipListener::OnFriendApplicationRejected(const model_struct::LocalFriendRequest& r) {
  Forward(onFriendshipListener_, "OnFriendApplicationRejected", "friendApplication", FriendRequestJSON(r),
          &OnFriendshipListener::OnFriendApplicationRejected);
}
void onFriendshipListener::OnFriendAdded(const model_struct::LocalFriend& f) {
  Forward(onFriendshipListener_, "OnFriendAdded", "friendInfo", FriendJSON(f), &OnFriendshipListener::OnFriendAdded);
}
void onFriendshipListener::OnFriendDeleted(const model_struct::LocalFriend& f) {
  Forward(onFriendshipListener_, "OnFriendDeleted", "friendInfo", FriendJSON(f),
          &OnFriendshipListener::OnFriendDeleted);
}
void onFriendshipListener::OnFriendInfoChanged(const model_struct::LocalFriend& f) {
  Forward(onFriendshipListener_, "OnFriendInfoChanged", "friendInfo", FriendJSON(f),
          &OnFriendshipListener::OnFriendInfoChanged);
}
void onFriendshipListener::OnBlackAdded(const model_struct::LocalBlack& b) {
  Forward(onFriendshipListener_, "OnBlackAdded", "blackInfo", BlackJSON(b), &OnFriendshipListener::OnBlackAdded);
}
void onFriendshipListener::OnBlackDeleted(const model_struct::LocalBlack& b) {
  Forward(onFriendshipListener_, "OnBlackDeleted", "blackInfo", BlackJSON(b), &OnFriendshipListener::OnBlackDeleted);
}

std::shared_ptr<OnFriendshipListenerSdk> NewOnFriendshipListenerSdk(ListenerGetter<OnFriendshipListener> getter) {
  return std::make_shared<onFriendshipListener>(std::move(getter));
}

}  // namespace pc::omb_rix_sdk_callback
