// Friend notifications: decoded by content type and reported through the friendship listener.
#include "internal/relation/relation.h"
#include "protocol/sdkws/notification.h"
#include "vylog/vylog.h"

namespace pc::relation {
namespace {

namespace sdkws = protocol::sdkws;

constexpr int32_t kFriendApplicationApproved = 1201;
constexpr int32_t kFriendApplicationRejected = 1202;
constexpr int32_t kFriendApplication = 1203;
constexpr int32_t kFriendAdded = 1204;
constexpr int32_t kFriendDeleted = 1205;
constexpr int32_t kFriendInfoChanged = 1206;
constexpr int32_t kBlackAdded = 1207;
constexpr int32_t kBlackDeleted = 1208;
constexpr int32_t kUserInfoUpdated = 1209;
constexpr int32_t kFriendsInfoUpdate = 1210;

// Decodes the notice and discards the result: a payload that does not decode is still reported as
// an error, but the listener hears nothing.
template <class Tips>
errs::Error DecodeOnly(const sdkws::MsgData& msg) {
  Tips tips;
  return sdkws::UnmarshalNotificationElem(*msg.Content, tips);
}

}  // namespace

// Builds the row handed to the listener. A field not copied here would reach it with its default
// value.
model_struct::LocalFriendRequest ServerFriendRequestToLocalFriendRequest(const sdkws::FriendRequest& r) {
  model_struct::LocalFriendRequest out;
  out.SpaceId = r.SpaceId;
  out.FromUserID = r.FromUserID;
  out.FromNickname = r.FromNickname;
  out.ToUserID = r.ToUserID;
  out.ToNickname = r.ToNickname;
  out.HandleResult = r.HandleResult;
  out.ReqMsg = r.ReqMsg;
  out.CreateTime = r.CreateTime;
  out.HandlerUserID = r.HandlerUserID;
  out.HandleMsg = r.HandleMsg;
  out.HandleTime = r.HandleTime;
  out.Ex = r.Ex;
  return out;
}

void Relation::DoNotification(const ccontext::ContextPtr& ctx, const sdkws::MsgData& msg) {
  errs::Error err;
  {
    // Held through decoding and the listener call, so notices are handled one at a time and a slow
    // listener delays the next one. The error is logged after the release.
    std::lock_guard lock(relationSyncMutex_);
    err = doNotification(msg);
  }
  if (err) vylog::Error(ctx.get(), "doNotification error", err, {"msg", msg.String()});
}

// Chooses the tips type and the listener method by content type. A missing listener is no error:
// the notice is decoded and then dropped.
errs::Error Relation::doNotification(const sdkws::MsgData& msg) {
  using Method = void (omb_rix_sdk_callback::OnFriendshipListenerSdk::*)(const model_struct::LocalFriendRequest&);
  // An application notice reports its request, when it carries one.
  auto application = [&]<class Tips>(Method method) -> errs::Error {
    Tips tips;
    if (auto err = sdkws::UnmarshalNotificationElem(*msg.Content, tips)) return err;
    if (!tips.Request) return nullptr;
    // The getter returns a shared pointer of its own, which keeps the listener alive during the
    // call even if another one is set meanwhile. fieldsMu_ is already released by then.
    if (auto listener = friendshipListener())
      ((*listener).*method)(ServerFriendRequestToLocalFriendRequest(*tips.Request));
    return nullptr;
  };
  // A blacklist notice concerns the signed-in user's own list only.
  auto black = [&]<class Tips>(bool added) -> errs::Error {
    Tips tips;
    if (auto err = sdkws::UnmarshalNotificationElem(*msg.Content, tips)) return err;
    const std::string self = loginUserID();
    // FromUserID is the list's owner and ToUserID the blocked user. Signed in as "u1", a notice
    // from "u1" to "u2" reports u2 as blocked; one from "u2" to "u1" ends here without an error.
    if (!tips.FromToUserID || tips.FromToUserID->FromUserID != self) return nullptr;
    // Only the two identifiers are filled in; the other fields keep their defaults when the
    // listener gets the row.
    model_struct::LocalBlack row;
    row.OwnerUserID = self;
    row.BlockUserID = tips.FromToUserID->ToUserID;
    if (auto listener = friendshipListener()) added ? listener->OnBlackAdded(row) : listener->OnBlackDeleted(row);
    return nullptr;
  };

  using Listener = omb_rix_sdk_callback::OnFriendshipListenerSdk;
  switch (msg.ContentType) {
    case kFriendApplicationApproved:
      // Tips appears in no parameter of the lambda and cannot be deduced, hence the explicit
      // operator() call. The tips type and the listener method must be chosen as a pair.
      return application.operator()<sdkws::FriendApplicationApprovedTips>(&Listener::OnFriendApplicationAccepted);
    case kFriendApplicationRejected:
      return application.operator()<sdkws::FriendApplicationRejectedTips>(&Listener::OnFriendApplicationRejected);
    case kFriendApplication:
      return application.operator()<sdkws::FriendApplicationTips>(&Listener::OnFriendApplicationAdded);
    case kFriendAdded:
      return DecodeOnly<sdkws::FriendAddedTips>(msg);
    case kFriendDeleted:
      return DecodeOnly<sdkws::FriendDeletedTips>(msg);
    case kFriendInfoChanged:
      return DecodeOnly<sdkws::FriendInfoChangedTips>(msg);
    case kBlackAdded:
      return black.operator()<sdkws::BlackAddedTips>(true);
    case kBlackDeleted:
      return black.operator()<sdkws::BlackDeletedTips>(false);
    case kUserInfoUpdated:
      return DecodeOnly<sdkws::UserInfoUpdatedTips>(msg);
    case kFriendsInfoUpdate:
      return DecodeOnly<sdkws::FriendsInfoUpdateTips>(msg);
    default:
      // A type outside the list is an error that DoNotification logs; 1211, for example, gives
      // "type failed 1211".
      return errs::NewWrapped("type failed " + std::to_string(msg.ContentType));
  }
}

}  // namespace pc::relation
