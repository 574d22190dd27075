/*
 * Builds the full set of parts one sign-in runs on and keeps what must outlast it: configuration,
 * listener slots and hooks. InitResources assembles a new set in private, wires it to the slots,
 * replays the stored hooks and only then publishes it under partsMu_. Readers take a shared
 * snapshot through parts(), so a rebuild does not free what they are working on. Listener setters
 * write to a slot that the parts read through getters, while most hook setters store the value and
 * also forward it to the current parts. The object must be owned by a shared_ptr before
 * InitResources runs, which New ensures.
 */
#include "omb_rix_sdk/user_context.h"

#include <pthread.h>

#include <cstdio>

#include <fmt/format.h>

#include "omb_rix_sdk/thread_tag.h"
#include "omb_rix_sdk_callback/default_listeners.h"
#include "omb_rix_sdk_callback/user_context.h"
#include "pkg/ccontext/task_parent.h"
#include "pkg/ccontext/trim.h"
#include "pkg/common/thread_name.h"
#include "pkg/db/database.h"
#include "vylog/vylog.h"

namespace pc::omb_rix_sdk {

// Listener slots live apart from the user context so the getters handed to the parts never keep
// the user context itself alive; each slot is read and replaced as one step.
struct UserContext::ListenerSlots {
  // One mutex serves all the slots. Get copies the pointer and lets go of it, so a listener is
  // called without the lock and may itself replace a listener.
  mutable std::mutex mu;
  std::shared_ptr<cb::OnConnListener> conn;
  std::shared_ptr<cb::OnGroupListener> group;
  std::shared_ptr<cb::OnFriendshipListener> friendship;
  std::shared_ptr<cb::OnConversationListener> conversation;
  std::shared_ptr<cb::OnAdvancedMsgListener> advancedMsg;
  std::shared_ptr<cb::OnUserListener> user;
  std::shared_ptr<cb::OnCustomBusinessListener> business;

  // The member pointer picks the slot, so one template serves every listener type. The returned
  // copy keeps the listener alive for the caller even if the slot is replaced meanwhile.
  template <class L>
  std::shared_ptr<L> Get(std::shared_ptr<L> ListenerSlots::*slot) const {
    std::lock_guard lock(mu);
    return this->*slot;
  }
  template <class L>
  void Set(std::shared_ptr<L> ListenerSlots::*slot, std::shared_ptr<L> l) {
    std::lock_guard lock(mu);
    this->*slot = std::move(l);
  }
  // Installs `make()` when the slot is empty.
  template <class L, class Make>
  void Default(std::shared_ptr<L> ListenerSlots::*slot, Make&& make) {
    // The test and the store share one lock, so a listener set at the same moment is not
    // overwritten by the default. `make` runs with the lock held and must not call Get or Set.
    std::lock_guard lock(mu);
    if (!(this->*slot)) this->*slot = make();
  }
  // Returns a function that looks the slot up at each call instead of a listener fixed now. A part
  // wired once therefore sees later replacements, and gets null once the slots are gone.
  template <class L>
  static cb::ListenerGetter<L> Getter(const std::shared_ptr<ListenerSlots>& slots,
                                      std::shared_ptr<L> ListenerSlots::*slot) {
    return [weak = std::weak_ptr<ListenerSlots>(slots), slot]() -> std::shared_ptr<L> {
      auto s = weak.lock();
      return s ? s->Get(slot) : nullptr;
    };
  }
};

// The constructor is private, so make_shared cannot reach it. Shared ownership is needed because
// InitResources calls weak_from_this, which yields an empty pointer for an object no shared_ptr
// owns.
std::shared_ptr<UserContext> UserContext::New(UserContextOptions options) {
  return std::shared_ptr<UserContext>(new UserContext(std::move(options), NextThreadTag()));
}

// options_ is const, so the gaps are filled in a local copy first. The members are initialised in
// the order the header declares them: clock_ reads options_ and must stay declared after it.
UserContext::UserContext(UserContextOptions options, std::string tag)
    : options_([&] {
        UserContextOptions o = std::move(options);
        // clock_ is not initialised yet at this point, so the fallback to the default clock is
        // repeated here.
        const InboundLoops defaults = DefaultInboundLoops(o.clock ? o.clock : timer::DefaultClock());
        // Each loop is filled in separately, so a caller can replace one and keep the default for
        // the other.
        if (!o.loops.newSyncer) o.loops.newSyncer = defaults.newSyncer;
        if (!o.loops.runEventLoop) o.loops.runEventLoop = defaults.runEventLoop;
        if (!o.openDataBase) {
          o.openDataBase = [](const ccontext::ContextPtr& ctx, const std::string& userID, const std::string& dir,
                              int level) -> std::pair<std::shared_ptr<db_interface::DataBase>, errs::Error> {
            auto [db, err] = db::NewDataBase(ctx.get(), userID, dir, level);
            return {std::move(db), std::move(err)};
          };
        }
        return o;
      }()),
      clock_(options_.clock ? options_.clock : timer::DefaultClock()),
      tag_(std::move(tag)),
      slots_(std::make_shared<ListenerSlots>()) {}

// Nothing here waits for a running task: Release joins those that have ended and detaches the
// rest. That also lets the last reference be dropped on one of the context's own tasks, which
// could not join itself. Without InitResources there are no parts and nothing to end.
UserContext::~UserContext() {
  // An instance dropped while signed in still ends its tasks; they hold what they use.
  if (auto p = parts()) {
    if (p->longConnMgr) p->longConnMgr->StopRetry();
    if (p->cancel) p->cancel();
    if (auto fg = foreground(); fg.cancel) fg.cancel(errs::New("user context released"));
    if (p->tasks) {
      // Close comes first so that a payload task arriving from the manager is refused by Go
      // instead of being started after Release has emptied the list.
      p->tasks->Close();
      p->tasks->Release();
    }
  }
}

// ---- construction ----------------------------------------------------------------------------------

namespace {

// Threads start with the name of the thread that starts them. Parts rebuilt on one of the
// context's own tasks (a sign-out run there) must not hand that task's name to the workers they
// start, or a finished sign-in would seem to leave threads behind.
class NeutralThreadName {
 public:
  // The dash is part of the prefix test: with tag "u3", a thread named "u3-rpump" is renamed, but
  // "u30-rpump" belongs to another context and keeps its name.
  explicit NeutralThreadName(const std::string& tag) {
    std::string name = common::CurrentThreadName();
    if (name.rfind(tag + "-", 0) != 0) return;
    saved_ = std::move(name);
    (void)::pthread_setname_np(::pthread_self(), "pc-engine");
  }
  ~NeutralThreadName() {
    // An empty saved_ means the constructor changed nothing, so there is nothing to put back.
    if (!saved_.empty()) (void)::pthread_setname_np(::pthread_self(), saved_.c_str());
  }
  // A copy would put the saved name back a second time, possibly in the middle of the original's
  // scope.
  NeutralThreadName(const NeutralThreadName&) = delete;
  NeutralThreadName& operator=(const NeutralThreadName&) = delete;

 private:
  std::string saved_;
};

}  // namespace

// Run for the first set of parts and again for each rebuild. The order follows the dependencies:
// the manager needs the contexts and queues, the conversation engine needs the manager and
// modules, and listeners and hooks need all of these. An early return would leave the previous
// parts published.
void UserContext::InitResources() {
  NeutralThreadName neutral(tag_);
  auto p = std::make_shared<Parts>();
  // 1. contexts: the base carries the configuration; the sign-in context is a cancellable child;
  //    the foreground context is a root of its own so a hang-up never ends the sign-in.
  p->baseCtx = ccontext::WithInfo(ccontext::Context::Background(), info_);
  // Cancelling signIn leaves baseCtx usable. The empty listeners rely on this, since they are made
  // with baseCtx and stay in their slots after the sign-in ends.
  auto [signIn, cancel] = ccontext::WithCancel(p->baseCtx);
  p->cancel = cancel;
  {
    auto [fgCtx, fgCancel] = ccontext::WithCancelCause(ccontext::Context::Background());
    setFGCtx({fgCtx, fgCancel});
  }
  // 2. queues
  p->conversationEventQueue = common::CmdQueue::Make(common::kCmdQueueCapacity, clock_);
  p->msgSyncerCh = common::CmdQueue::Make(common::kCmdQueueCapacity, clock_);
  p->loginMgrCh = common::CmdQueue::Make(1, clock_);
  // A closed group never opens again, so each set of parts gets a new one.
  p->tasks = std::make_shared<TaskGroup>(tag_);
  // 3. the manager gets the sign-in context before it carries the API-error callback
  interaction::LongConnMgrOptions mgrOptions;
  mgrOptions.clock = clock_;
  mgrOptions.threadTag = tag_;
  // Notices and watermarks are tasks of the sign-in: joined by its sign-out, refused once it
  // began, and working under the sign-in's context so the sign-out ends their requests.
  mgrOptions.payloadTasks = [tasks = std::weak_ptr<TaskGroup>(p->tasks), signInCtx = signIn](
                                 std::string_view role, std::function<void()> body) {
    // The group is held weakly so the manager does not keep it alive. Whether the group is gone or
    // already closed, the caller gets false and the body is dropped without running.
    auto group = tasks.lock();
    if (!group) return false;
    return group->Go(role, "payload handler panic", [signInCtx, body = std::move(body)] {
      ccontext::TaskParentBinding parent(signInCtx);
      body();
    });
  };
  if (options_.newLongConn) mgrOptions.conn = options_.newLongConn(tag_);
  p->longConnMgr = interaction::LongConnMgr::NewLongConnMgr(signIn, p->msgSyncerCh, p->loginMgrCh, std::move(mgrOptions));
  // 4. the API-error callback reports through the connection listener slot
  p->apiErr = cb::NewApiErrCallback(ListenerSlots::Getter(slots_, &ListenerSlots::conn));
  // p->ctx is a child of signIn, so the same cancel ends both; parts that need API errors reported
  // must be given this one.
  p->ctx = ccontext::WithApiErrCode(signIn, p->apiErr);
  // 6. modules
  p->user = std::make_shared<user::User>();
  p->relation = std::make_shared<relation::Relation>();
  // A failure is logged but does not stop the build. p->group then stays null, so the engine below
  // receives a null group, wireListeners skips it and Group() returns null.
  if (auto g = group::Group::NewGroup(p->conversationEventQueue, clock_)) {
    p->group = std::move(*g);
  } else {
    vylog::Error(p->ctx.get(), "NewGroup failed", g.error());
  }
  // 7. the message syncer
  p->msgSyncer = options_.loops.newSyncer(p->longConnMgr, p->msgSyncerCh, p->conversationEventQueue);
  // 8. the conversation engine
  conversation_msg::ConversationOptions convOptions;
  convOptions.clock = clock_;
  p->conversation = conversation_msg::Conversation::NewConversation(
      p->longConnMgr, p->msgSyncerCh, p->conversationEventQueue, p->relation, p->group, p->user, convOptions);
  p->conversation->SetThreadTag(tag_);
  // The syncer's sequence window knows the server maximum the engine keeps.
  p->msgSyncer->SetServerMaxSeq([conv = std::weak_ptr<conversation_msg::Conversation>(p->conversation)](
                                    const ccontext::ContextPtr& ctx, const std::vector<protocol::sdkws::MsgData>& msgs) {
    // The syncer does not keep the engine alive. If the engine is already gone, the window is told
    // 0.
    auto engine = conv.lock();
    return engine ? engine->pushedConversationMaxSeq(ctx, msgs) : int64_t{0};
  });
  p->conversation->SetSignInContext(p->ctx);
  // The send queue closes at the sign-out through this: its workers never outlive the sign-in.
  p->conversation->SetTeardownRegistrar([weak = weak_from_this()](std::string name, std::function<void()> hook) {
    // The context owns the parts, which own the engine, so a strong pointer kept here would close
    // a cycle and the destructor would never run. A hook offered after the context is gone is
    // dropped.
    if (auto self = weak.lock()) self->AddTeardownHook(std::move(name), std::move(hook));
  });
  // 9. listeners, then the hooks the core instance set on the earlier parts
  wireListeners(*p);
  applyHooks(*p);
  {
    // Until this assignment, other threads still see the previous parts. Those stay alive for as
    // long as someone holds a snapshot of them.
    std::lock_guard lock(partsMu_);
    parts_ = p;
  }
  // 5. (last, so a status read of 1 finds every part in place)
  setLoginStatus(LoginStatus::LoggedOut);
}

// Runs before the parts are published, which is why it takes them as an argument instead of
// calling parts(). Default leaves a filled slot alone, so listeners set by the core instance
// survive a rebuild.
void UserContext::wireListeners(const Parts& p) {
  // The connection slot is the one slot without an empty default: it is null until InitSDK fills
  // it.
  p.longConnMgr->SetListener(ListenerSlots::Getter(slots_, &ListenerSlots::conn));

  slots_->Default(&ListenerSlots::user, [&] { return cb::newEmptyUserListener(p.baseCtx); });
  // The user module reports no events of its own yet; it reads the slot when it does.

  slots_->Default(&ListenerSlots::friendship, [&] { return cb::newEmptyFriendshipListener(p.baseCtx); });
  p.relation->SetListener(ListenerSlots::Getter(slots_, &ListenerSlots::friendship));

  slots_->Default(&ListenerSlots::group, [&] { return cb::newEmptyGroupListener(p.baseCtx); });
  if (p.group) p.group->SetGroupListener(ListenerSlots::Getter(slots_, &ListenerSlots::group));

  slots_->Default(&ListenerSlots::conversation, [&] { return cb::newEmptyConversationListener(p.baseCtx); });
  p.conversation->SetConversationListener(ListenerSlots::Getter(slots_, &ListenerSlots::conversation));

  slots_->Default(&ListenerSlots::advancedMsg, [&] { return cb::newEmptyAdvancedMsgListener(p.baseCtx); });
  p.conversation->SetMsgListener(ListenerSlots::Getter(slots_, &ListenerSlots::advancedMsg));

  slots_->Default(&ListenerSlots::business, [&] { return cb::newEmptyCustomBusinessListener(p.baseCtx); });
  p.conversation->SetBusinessListener(ListenerSlots::Getter(slots_, &ListenerSlots::business));
}

// Gives newly built parts the hooks set earlier; unset ones are skipped. hooksMu_ is held during
// these calls, so none of them may register a teardown hook on the same thread: AddTeardownHook
// takes the same mutex and would deadlock.
void UserContext::applyHooks(const Parts& p) {
  std::lock_guard lock(hooksMu_);
  if (selfInfoProvider_) p.user->SetSelfInfoProvider(selfInfoProvider_);
  if (peerReadHook_) p.conversation->SetOnPeerReadApplied(peerReadHook_);
  // The flag separates an avatar set to empty strings, which is still passed on, from one never
  // set.
  if (hasSenderAvatar_) p.conversation->SetSelfSenderAvatar(senderAvatar_.ProviderId, senderAvatar_.ObjectKey);
  if (platformNotifyHandler_) p.longConnMgr->SetPlatformNotifyHandlerOnLock(platformNotifyHandler_);
  if (syncWatermarkHandler_) p.longConnMgr->SetSyncWatermarkHandlerOnLock(syncWatermarkHandler_);
}

// A null listener is refused before anything changes, so the earlier configuration and listener
// stay in force. The login status is not touched here; InitResources sets it.
bool UserContext::InitSDK(const ccontext::IMConfig& config, std::shared_ptr<cb::OnConnListener> listener) {
  if (!listener) return false;
  info_->SetIMConfig(std::make_shared<const ccontext::IMConfig>(config));
  slots_->Set(&ListenerSlots::conn, std::move(listener));
  return true;
}

void UserContext::UnInitSDK() {
  // The lock covers both the test and the change, so the status cannot become Logged between them.
  std::lock_guard lock(w_);
  if (loginStatus_ == LoginStatus::Logged) {
    std::fputs("sdk not logout, please logout first\n", stdout);
    std::fflush(stdout);
    return;
  }
  info_->SetIMConfig(nullptr);
  loginStatus_ = LoginStatus::NotInitialised;
}

// A blank id falls back to the main space: "  " trims to nothing and becomes "main", while " team
// " becomes "team". The configuration is written even with no database open, so the choice is kept
// for later.
void UserContext::SetSpaceId(const std::string& spaceId) {
  std::string space = ccontext::TrimSpace(spaceId);
  if (space.empty()) space = "main";
  info_->SetSpaceId(space);
  if (auto db = DB()) db->SetSpaceId(space);
}

// Repeats the fallback because the configuration holds no space until SetSpaceId has run, and
// Info() lets others change it.
std::string UserContext::currentSpaceId() const {
  std::string space = ccontext::TrimSpace(info_->SpaceId());
  return space.empty() ? std::string("main") : space;
}

// ---- listener slots --------------------------------------------------------------------------------

void UserContext::SetUserListener(std::shared_ptr<cb::OnUserListener> l) { slots_->Set(&ListenerSlots::user, std::move(l)); }
// As with the other listener setters, a new listener takes effect at the next event without
// rewiring. A null one empties the slot, and the empty default returns only with the next
// InitResources.
void UserContext::SetFriendshipListener(std::shared_ptr<cb::OnFriendshipListener> l) {
  slots_->Set(&ListenerSlots::friendship, std::move(l));
}
void UserContext::SetGroupListener(std::shared_ptr<cb::OnGroupListener> l) { slots_->Set(&ListenerSlots::group, std::move(l)); }
void UserContext::SetConversationListener(std::shared_ptr<cb::OnConversationListener> l) {
  slots_->Set(&ListenerSlots::conversation, std::move(l));
}
void UserContext::SetAdvancedMsgListener(std::shared_ptr<cb::OnAdvancedMsgListener> l) {
  slots_->Set(&ListenerSlots::advancedMsg, std::move(l));
}
void UserContext::SetCustomBusinessListener(std::shared_ptr<cb::OnCustomBusinessListener> l) {
  slots_->Set(&ListenerSlots::business, std::move(l));
}
std::shared_ptr<cb::OnConnListener> UserContext::ConnListener() const { return slots_->Get(&ListenerSlots::conn); }
std::shared_ptr<cb::OnUserListener> UserContext::UserListener() const { return slots_->Get(&ListenerSlots::user); }
std::shared_ptr<cb::OnFriendshipListener> UserContext::FriendshipListener() const {
  return slots_->Get(&ListenerSlots::friendship);
}
std::shared_ptr<cb::OnGroupListener> UserContext::GroupListener() const { return slots_->Get(&ListenerSlots::group); }
std::shared_ptr<cb::OnConversationListener> UserContext::ConversationListener() const {
  return slots_->Get(&ListenerSlots::conversation);
}
std::shared_ptr<cb::OnAdvancedMsgListener> UserContext::AdvancedMsgListener() const {
  return slots_->Get(&ListenerSlots::advancedMsg);
}
std::shared_ptr<cb::OnCustomBusinessListener> UserContext::BusinessListener() const {
  return slots_->Get(&ListenerSlots::business);
}

// ---- hooks -----------------------------------------------------------------------------------------

void UserContext::SetLocalMsgFailedFn(api_impl::engine::LocalMsgFailedFn fn) {
  // Only stored: this function is not handed to any part, so applyHooks has nothing to replay for
  // it.
  std::lock_guard lock(hooksMu_);
  localMsgFailedFn_ = std::move(fn);
}

// The provider is stored for future parts and then given to the current ones. The first step
// copies because the second still needs the value, and hooksMu_ is released before calling into a
// part.
void UserContext::SetSelfInfoProvider(api_impl::engine::SelfInfoProvider provider) {
  {
    std::lock_guard lock(hooksMu_);
    selfInfoProvider_ = provider;
  }
  if (auto p = parts()) p->user->SetSelfInfoProvider(std::move(provider));
}

void UserContext::SetPeerReadHook(api_impl::engine::PeerReadAppliedHook hook) {
  {
    std::lock_guard lock(hooksMu_);
    peerReadHook_ = hook;
  }
  if (auto p = parts()) p->conversation->SetOnPeerReadApplied(std::move(hook));
}

// False means there was no engine to receive the avatar yet. The value is stored all the same, and
// InitResources applies it to the engine it builds.
bool UserContext::SetSelfSenderAvatar(const std::string& providerId, const std::string& objectKey) {
  {
    std::lock_guard lock(hooksMu_);
    hasSenderAvatar_ = true;
    senderAvatar_ = {providerId, objectKey};
  }
  auto p = parts();
  if (!p || !p->conversation) return false;
  p->conversation->SetSelfSenderAvatar(providerId, objectKey);
  return true;
}

// An empty handler goes to the current manager too; applyHooks skips it, so a manager built later
// starts without one.
void UserContext::SetPlatformNotifyHandler(api_impl::engine::PayloadHandler handler) {
  {
    std::lock_guard lock(hooksMu_);
    platformNotifyHandler_ = handler;
  }
  if (auto p = parts()) p->longConnMgr->SetPlatformNotifyHandlerOnLock(std::move(handler));
}

void UserContext::SetSyncWatermarkHandler(api_impl::engine::WatermarkHandler handler) {
  {
    std::lock_guard lock(hooksMu_);
    syncWatermarkHandler_ = handler;
  }
  if (auto p = parts()) p->longConnMgr->SetSyncWatermarkHandlerOnLock(std::move(handler));
}

void UserContext::AddTeardownHook(std::string name, std::function<void()> hook) {
  // An empty function is dropped here because calling it at the sign-out would throw
  // std::bad_function_call.
  if (!hook) return;
  std::lock_guard lock(hooksMu_);
  teardownHooks_.emplace_back(std::move(name), std::move(hook));
}

// ---- accessors -------------------------------------------------------------------------------------

UserContext::PartsPtr UserContext::parts() const {
  // Call this once per operation and keep the result: two calls can straddle a rebuild and return
  // parts of different sign-ins.
  std::lock_guard lock(partsMu_);
  return parts_;
}

std::string UserContext::GetLoginUserID() const {
  std::lock_guard lock(partsMu_);
  return loginUserID_;
}

// Before the first InitResources this returns a new root context with the configuration only: no
// sign-in cancel reaches it and it carries no API-error callback.
ccontext::ContextPtr UserContext::Context() const {
  auto p = parts();
  return p ? p->ctx : ccontext::WithInfo(ccontext::Context::Background(), info_);
}

// Null while no database is open. The copy keeps the object alive but does not stop a sign-out
// from closing it.
std::shared_ptr<db_interface::DataBase> UserContext::DB() const {
  std::lock_guard lock(partsMu_);
  return db_;
}

// Each accessor takes one snapshot and copies one part out of it, or returns null before
// InitResources. A caller that keeps the result across a sign-out holds a part of the old set.
#define PC_USER_CONTEXT_PART(Name, Type, field) \
  Type UserContext::Name() const {              \
    auto p = parts();                           \
    return p ? p->field : nullptr;              \
  }
PC_USER_CONTEXT_PART(Conversation, std::shared_ptr<conversation_msg::Conversation>, conversation)
PC_USER_CONTEXT_PART(User, std::shared_ptr<user::User>, user)
PC_USER_CONTEXT_PART(Group, std::shared_ptr<group::Group>, group)
PC_USER_CONTEXT_PART(Relation, std::shared_ptr<relation::Relation>, relation)
PC_USER_CONTEXT_PART(LongConnMgr, interaction::LongConnMgrPtr, longConnMgr)
PC_USER_CONTEXT_PART(MsgSyncer, MessageSyncerPtr, msgSyncer)
#undef PC_USER_CONTEXT_PART

void UserContext::setFGCtx(Foreground fg) {
  // The context and its cancel function are swapped together, so no reader can pair one foreground
  // with the cancel of another.
  std::lock_guard lock(fgMu_);
  fg_ = std::move(fg);
}

// Returns a copy so that the caller can run the cancel function without holding fgMu_.
UserContext::Foreground UserContext::foreground() const {
  std::lock_guard lock(fgMu_);
  return fg_;
}

ccontext::ContextPtr UserContext::ForegroundContext() const { return foreground().ctx; }

// Adds the two counts: 3 tasks started and 2 joined plus 2 pumps started and joined gives 5
// started and 4 joined. A detached task stays in the gap, as Release counts only joins. Both
// sources belong to the parts, so a rebuild starts the counts afresh.
common::JoinCount UserContext::SignInTaskJoins() const {
  common::JoinCount out;
  auto p = parts();
  if (!p) return out;
  if (p->tasks) out += p->tasks->Joins();
  if (p->longConnMgr) out += p->longConnMgr->PumpJoins();
  return out;
}

// fmt does not format a typed object pointer directly, so fmt::ptr is needed to print the address.
std::string UserContext::ptrText() const { return fmt::format("{}", fmt::ptr(this)); }

// ---- the factory -----------------------------------------------------------------------------------

void InstallUserContextFactory() {
  // Each call makes a separate context with default options and its own tag; running InitResources
  // is left to whoever receives it.
  api_impl::engine::SetUserContextFactory([] { return UserContext::New(); });
}

}  // namespace pc::omb_rix_sdk
