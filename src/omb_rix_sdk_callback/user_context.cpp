/*
 * Creates user contexts through a replaceable factory and implements StatusOnlyUserContext, the
 * fallback when no factory supplies one. The fallback keeps the login status, the user's identity
 * and the installed listeners and handlers in memory; signing in only records values and changes
 * the status. The status and the fields behind the slots are guarded by mu_, while identity and
 * configuration also go into info_, which the contexts made here are built on.
 */
#include "omb_rix_sdk_callback/user_context.h"

#include "pkg/ccontext/ccontext.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::api_impl::engine {
namespace {

// Guards the slot returned by Factory(); hold it for every access to that slot.
std::mutex g_factoryMu;
UserContextFactory& Factory() {
  static UserContextFactory& f = *new UserContextFactory();  // never destroyed: read by tasks while the process exits
  return f;
}

}  // namespace

void SetUserContextFactory(UserContextFactory factory) {
  std::lock_guard lock(g_factoryMu);
  Factory() = std::move(factory);
}

UserContextPtr NewUserContext() {
  UserContextFactory f;
  {
    // The factory is copied under the lock and called outside it. One that itself called
    // SetUserContextFactory or NewUserContext would otherwise lock a non-recursive mutex twice.
    std::lock_guard lock(g_factoryMu);
    f = Factory();
  }
  UserContextPtr made = f ? f() : nullptr;
  // An unset factory and one that returns null both lead to the fallback, so callers do not get
  // null.
  return made ? made : std::make_shared<StatusOnlyUserContext>();
}

void StatusOnlyUserContext::InitResources() {
  std::lock_guard lock(mu_);
  status_ = LoginStatus::LoggedOut;
  // From here on Context() returns this stored object and no longer builds one per call.
  ctx_ = ccontext::WithInfo(ccontext::Context::Background(), info_);
}

bool StatusOnlyUserContext::InitSDK(const ccontext::IMConfig& config, std::shared_ptr<cb::OnConnListener> listener) {
  // Refused before anything is changed, so after false the earlier configuration and listener
  // still stand.
  if (!listener) return false;
  std::lock_guard lock(mu_);
  // Stores a const copy, so later edits to the caller's config do not reach those who read it
  // through info_.
  info_->SetIMConfig(std::make_shared<const ccontext::IMConfig>(config));
  connListener_ = std::move(listener);
  return true;
}

void StatusOnlyUserContext::UnInitSDK() {
  std::lock_guard lock(mu_);
  // Does nothing while a user is signed in, and does not report it; Logout has to come first.
  if (status_ == LoginStatus::Logged) return;
  info_->SetIMConfig(nullptr);
  status_ = LoginStatus::NotInitialised;
}

ccontext::ContextPtr StatusOnlyUserContext::Context() const {
  std::lock_guard lock(mu_);
  // Until InitResources has run, each call builds a new context over the same info_.
  return ctx_ ? ctx_ : ccontext::WithInfo(ccontext::Context::Background(), info_);
}

LoginStatus StatusOnlyUserContext::GetLoginStatus(const ccontext::ContextPtr&) const {
  std::lock_guard lock(mu_);
  return status_;
}

errs::Error StatusOnlyUserContext::Login(const ccontext::ContextPtr&, const std::string& userID,
                                         const std::string& token) {
  std::lock_guard lock(mu_);
  // A second sign-in is refused even for the same user, and the first one's ID and token stay as
  // they are.
  if (status_ == LoginStatus::LoggingIn || status_ == LoginStatus::Logged) return sdkerrs::ErrLoginRepeat();
  status_ = LoginStatus::Logged;
  loginUserID_ = userID;
  info_->SetUserID(userID);
  info_->SetToken(token);
  return nullptr;
}

errs::Error StatusOnlyUserContext::Logout(const ccontext::ContextPtr&, bool) {
  std::lock_guard lock(mu_);
  // Signing out twice is no error: the second call finds LoggedOut and returns success with
  // nothing changed.
  if (status_ == LoginStatus::LoggedOut) return nullptr;
  status_ = LoginStatus::LoggedOut;
  // The user ID is held twice, here and in info_, so both copies must be cleared together.
  loginUserID_.clear();
  info_->SetUserID("");
  info_->SetToken("");
  return nullptr;
}

std::string StatusOnlyUserContext::LoginUserID() const {
  std::lock_guard lock(mu_);
  return loginUserID_;
}

// Hands out the shared object itself, not a snapshot, so holders see later changes made through
// it.
ccontext::GlobalConfigPtr StatusOnlyUserContext::Info() const { return info_; }

void StatusOnlyUserContext::SetSpaceId(const std::string& spaceId) { info_->SetSpaceId(spaceId); }

// Defines a setter and getter for one field, both under mu_. The getter returns a copy, so the
// caller uses the listener or handler after the lock is released, and one that calls back into
// this object does not deadlock.
#define PC_STATUS_ONLY_SLOT(Setter, Getter, Type, field)                        \
  void StatusOnlyUserContext::Setter(Type v) {                                  \
    std::lock_guard lock(mu_);                                                  \
    field = std::move(v);                                                       \
  }                                                                             \
  Type StatusOnlyUserContext::Getter() const {                                  \
    std::lock_guard lock(mu_);                                                  \
    return field;                                                               \
  }

// A listener slot that was never set reads as null, which ListenerGetter allows.
PC_STATUS_ONLY_SLOT(SetUserListener, UserListener, std::shared_ptr<cb::OnUserListener>, userListener_)
PC_STATUS_ONLY_SLOT(SetFriendshipListener, FriendshipListener, std::shared_ptr<cb::OnFriendshipListener>,
                    friendshipListener_)
PC_STATUS_ONLY_SLOT(SetGroupListener, GroupListener, std::shared_ptr<cb::OnGroupListener>, groupListener_)
PC_STATUS_ONLY_SLOT(SetConversationListener, ConversationListener, std::shared_ptr<cb::OnConversationListener>,
                    conversationListener_)
PC_STATUS_ONLY_SLOT(SetAdvancedMsgListener, AdvancedMsgListener, std::shared_ptr<cb::OnAdvancedMsgListener>,
                    advancedMsgListener_)
PC_STATUS_ONLY_SLOT(SetCustomBusinessListener, BusinessListener, std::shared_ptr<cb::OnCustomBusinessListener>,
                    businessListener_)
PC_STATUS_ONLY_SLOT(SetLocalMsgFailedFn, localMsgFailedFn, LocalMsgFailedFn, localMsgFailedFn_)
PC_STATUS_ONLY_SLOT(SetSelfInfoProvider, selfInfoProvider, SelfInfoProvider, selfInfoProvider_)
PC_STATUS_ONLY_SLOT(SetPeerReadHook, peerReadHook, PeerReadAppliedHook, peerReadHook_)
PC_STATUS_ONLY_SLOT(SetPlatformNotifyHandler, platformNotifyHandler, PayloadHandler, platformNotifyHandler_)
PC_STATUS_ONLY_SLOT(SetSyncWatermarkHandler, syncWatermarkHandler, WatermarkHandler, syncWatermarkHandler_)
#undef PC_STATUS_ONLY_SLOT

std::shared_ptr<cb::OnConnListener> StatusOnlyUserContext::ConnListener() const {
  // Written out because this field has no setter of its own: InitSDK stores it, and UnInitSDK
  // leaves it in place.
  std::lock_guard lock(mu_);
  return connListener_;
}

}  // namespace pc::api_impl::engine
