// The per-slot state behind a core: the engine session, the host listener, the event queue, the
// endpoints, the sign-in flags, the current space and the per-area caches of one account.
//
// Fields are public and documented with the lock that guards them, so the areas that keep them
// (listener bridge, event queues, sign-in, folders, spaces) work on them directly. Lock order: the
// core manager's lock before `mu`, never the reverse; `mu` is never held across a call into the
// engine, the host or another subsystem. Each area lock guards only its own group of fields.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "compat/platform/endpoints.h"
#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_cfg.h"
#include "export/api_impl/core/instance/instance_log.h"
#include "export/api_impl/core/instance/instance_records.h"
#include "export/api_intf/icore.h"
#include "omb_rix_sdk_callback/user_context.h"
#include "pkg/db/model_struct/store_records.h"
#include "pkg/queue/async_con_cnt_queue.h"
#include "pkg/queue/async_serial_replace_queue.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::core {

class listenerBridge;  // engine events → host events, made when the engine is initialised

// An instance event that found no listener before the host set its first one.
struct HeldInstanceEvent {
  std::string name;
  std::string payload;
  std::function<void(const std::shared_ptr<api_intf::IntfListener>&)> call;
};
// The session restore inside InitSdk raises events before the host can set a listener; more than
// this many are not held (a restore raises a handful per recovered item, not thousands).
inline constexpr size_t kHeldInstanceEventsLimit = 512;

class CoreInstance : public std::enable_shared_from_this<CoreInstance> {
 public:
  using ListenerPtr = std::shared_ptr<api_intf::IntfListener>;

  mutable std::shared_mutex mu;  // the instance lock (not re-entrant)

  // Fixed for the instance's life.
  const engine::UserContextPtr userCtx;
  const std::string coreID;  // eight hex digits, only for telling instances apart in log lines

  // ---- guarded by mu ----
  ListenerPtr listener;
  bool listenerEverAdopted = false;  // a listener was set once: later gaps drop events
  CoreCfgPtr cfg;      // the slot selection (shared with whoever made the core)
  std::string dbPath;  // the account's data directory; empty before an account is known
  std::shared_ptr<listenerBridge> bridge;  // set by the engine start; read without mu by the bridge owner
  bool ombrixInited = false;
  bool loggedIn = false;
  platform::EndpointConfig endpoints;
  bool intentionalLogout = false;
  bool authSessionInvalidNotified = false;
  std::string accountID;
  std::string spaceId = "main";
  std::optional<accountCache> accountCacheValue;  // the account cache of the instance
  std::map<std::string, spaceSelfFace> spaceFaces;
  std::map<std::string, std::vector<TranslateLang>> spaceTranslateLangs;
  std::map<std::string, relationAccountCache> selectedSpaceMemberRelationCacheMap;
  std::map<std::string, convSenderProfile> convSenderProfileMap;
  std::map<std::string, bool> selectedSpaceShowMarkMap;
  std::optional<vymodel::ConvUniqueModel> activeConv;
  int64_t activeMaxTSeq = 0;
  bool draftHasChange = false;
  int32_t connStatus = 3;  // 1 connected, 2 connecting, 3 not connected
  queue::AsyncSerialQueuePtr instanceListenerQueue;  // none once quit: events are then dropped

  // Unix nanoseconds; atomic, no lock.
  std::atomic<int64_t> tokenReloginUntil{0};

  // One space selection at a time, from the store of the space to its last step, so concurrent
  // selections never leave the face, the caches and the engine on different spaces. Taken before
  // mu, never while holding it.
  std::mutex spaceSelectMu;

  // ---- area groups, each under its own lock ----
  // Events raised before the first listener, in order; handed over on the instance queue only.
  std::mutex heldEventsMu;
  std::vector<HeldInstanceEvent> heldEvents;
  // Whether heldEvents may hold anything: every delivered event asks, so the common answer (no)
  // costs no lock.
  std::atomic<bool> heldEventsPending{false};

  std::mutex folderUnreadMu;
  std::map<std::string, int32_t> folderUnreadLast;
  queue::AsyncSerialReplaceQueuePtr folderUnreadQueue;

  std::mutex folderPageMu;
  std::map<std::string, std::shared_ptr<convFolderSyncState>> folderPageStates;
  std::map<std::string, std::string> folderPageActive;
  int folderPageOnlineCount = 0;
  int folderPageSuppressPush = 0;  // pulls writing to the engine now; pushes are not reported meanwhile
  bool folderWmReady = false;
  int64_t folderWmAll = 0;
  int64_t folderWmFrd = 0;
  int64_t folderWmGrp = 0;

  std::mutex spaceWmMu;
  std::map<std::string, model_struct::SpaceSync> spaceWm;
  bool spaceWmReady = false;
  uint64_t spaceWmArrival = 0;  // the arrival of the frame `spaceWm` came from

  std::mutex joinedSpaceSyncMu;
  bool joinedSpaceSyncing = false;
  std::vector<model_struct::SpaceSync> joinedSpaceSyncPending;
  bool joinedSpaceSyncHasPend = false;
  uint64_t joinedSpaceSyncArrival = 0;  // the newest frame whose list was taken (pending or applied)

  std::mutex spaceUnreadMu;
  std::map<std::string, int32_t> spaceUnreadLast;
  int32_t spaceUnreadNode = 0;
  bool spaceUnreadNodeSet = false;

  std::mutex spaceBackfillMu;
  bool spaceBackfillRunning = false;
  bool spaceBackfillAgain = false;

  std::mutex friendMemMu;
  std::map<std::string, std::shared_ptr<friendListMem>> friendMemBySpace;

  std::mutex c2cPeerReadMu;
  std::map<std::string, int64_t> c2cPeerReadMaxSeq;

  std::mutex grpPeerReadMu;
  std::map<std::string, grpPeerReadMark> grpPeerReadMaxSeq;

  // Account records (fetches and notices) run on tasks with no order between them: each takes a
  // number when it starts, and one is applied only above the last applied number, so a record read
  // earlier never overwrites a newer one. A sign-out raises the mark past every started record.
  std::atomic<uint64_t> accountRecordNext{0};
  std::mutex accountApplyMu;  // held over a whole apply (merge, snapshot, version)
  uint64_t accountRecordApplied = 0;

  // Fetches driven by the own-account watermark: one at a time, at most one more queued.
  std::mutex selfVerSyncMu;
  bool selfVerFetching = false;
  int64_t selfVerQueued = 0;       // the newest remote version that came during a fetch; 0 none
  int64_t selfVerLastFetched = 0;  // the remote version of the last successful fetch

  CoreInstance(engine::UserContextPtr userCtx, std::string coreID);

  // ---- binding ----
  void adoptAppListener(ListenerPtr l);
  ListenerPtr Listener() const;
  // Holds an event while no listener was ever set; false (not held) once one was, or when the
  // limit is reached.
  bool holdUntilFirstListener(const HeldInstanceEvent& ev);
  // The held events, in order, leaving none held.
  std::vector<HeldInstanceEvent> takeHeldEvents();

  // ---- small state operations ----
  void setEndpoints(std::string platformAPI, std::string imAPI, std::string imWS);
  platform::EndpointConfig getEndpoints() const;
  void setConnStatus(int32_t status);
  // The stored status (read lock); 3 without an instance.
  int32_t getConnStatus() const;
  // Connected and connecting as stored; otherwise "connecting" (2) while the engine is signed in,
  // so the host does not show "not connected" between reconnection attempts; else 3.
  int32_t getPersistentConnStatusForApp() const;
  // Clears the engine and sign-in marks, then records the connection as closed.
  void clearSessionLoggedOut();
  // Trimmed selectNodeId / selectAccountId of the selection ("" without one).
  std::string selectNodeId() const;
  std::string selectAccountId() const;
  std::optional<accountCache> getAccountCache() const;
  // Forgets the signed-in account's in-memory state at a local sign-out: account id, account
  // cache, space faces and the account's caches and marks; the interface space goes back to "main".
  void clearAccountInfo();
  // Drops the friend memory of every space (their pulls still running end on their own).
  void clearFriendMem();

  // ---- account cache ----
  // Replaces the cache with a copy (none clears it), then refreshes the engine's own sender avatar.
  void setAccountCache(const std::optional<accountCache>& cache);
  // The own avatar of the interface space into the conversation engine's sender fields.
  void syncSelfSenderAvatar();
  // The nickname record of the interface space when one is known, else the cache's flag; true
  // without a cache.
  bool getHasModifyNick() const;
  // No cache: a copy is stored. A cache of another account: nothing. Otherwise non-blank e-mail
  // and account number replace the held ones.
  void mergeAccountIdentity(const accountCache& cache);
  // "OnAccountInfoChanged" with the cache's accountId, accountNo and email.
  void emitAccountInfoChanged(const std::optional<accountCache>& cache);
  // The order number of an account record that starts now.
  uint64_t beginAccountRecord() { return accountRecordNext.fetch_add(1) + 1; }

  // ---- engine view ----
  // The engine's status; LoggedOut when there is no engine.
  engine::LoginStatus getOmbrixLoginStatus(std::string_view operationId) const;
  // The engine's signed-in user, else the instance's account identifier.
  std::string loginUserID() const;
  // Engine initialised and signed in; or, while the engine is not initialised, the signed-in mark.
  bool isSessionActive(std::string_view operationId) const;

  // ---- current space ----
  // The interface space ("main" when blank).
  std::string uiSpaceId() const;
  // The space the calling task works in: its bound space, else the interface space.
  std::string currentSpaceId() const;
  // Selects the trimmed space ("main" when blank) under the selection lock: stores it; on a change
  // the own face of the new space reaches the engine's sender fields and the host, and its stored
  // face and languages are applied; the engine gets the space; on a change the space's caches are
  // reloaded; the space's cached watermark is applied. `thenWhileSelected` (optional) runs last,
  // still under the selection lock. Steps of other areas run through space_switch_steps.h.
  void setCurrentSpaceId(std::string_view space, const std::function<void()>& thenWhileSelected = nullptr);
  void pushCurrentSpace();
  // Before the engine sign-in: the slot's remembered space ("main" when none), faces and
  // translation languages forgotten, handed to the engine; nothing emitted, no switch steps.
  void reclaimAccountSpace(std::string_view nodeId, std::string_view accountId);
  // At sign-out: the interface space back to "main", handed to the engine.
  void clearMemorySpace();
  // The given space, else the slot's remembered one, else "main"; remembered when `save` and a
  // space was given and the slot is known.
  void applySlotSpace(std::string_view space, bool save);

  // ---- event queues ----
  // Stops the queue (pending and held events dropped) and forgets it; later events are dropped.
  // Also stops the folder-unread queue.
  void quitInstanceListenerQueue();
  // Stops the folder-unread queue (pending reports dropped), forgets it and the last reported
  // counts; the next report makes a new queue.
  void quitFolderUnreadQueue();

  // ---- log context ----
  biz::LogAccountEnv snapshotLogAccountEnv() const;

  // ---- per-instance log lines: (operation identifier, module, format, arguments) ----
  // An empty module becomes the call site. See instance_log.h for the forms.
#define PC_INST_LOG_MEMBER(Name)                                                                  \
  template <class... A>                                                                         \
  void Name(std::string_view tid, std::string_view module, LogFormat format, const A&... args) const { \
    core::Name(this, tid, module, format, args...);                                             \
  }
  PC_INST_LOG_MEMBER(LogT)
  PC_INST_LOG_MEMBER(LogD)
  PC_INST_LOG_MEMBER(LogI)
  PC_INST_LOG_MEMBER(LogW)
  PC_INST_LOG_MEMBER(LogE)
  PC_INST_LOG_MEMBER(LogF)
  PC_INST_LOG_MEMBER(LogR)
  PC_INST_LOG_MEMBER(LogDW)
  PC_INST_LOG_MEMBER(LogWW)
  PC_INST_LOG_MEMBER(LogEOrW)
  PC_INST_LOG_MEMBER(LogFOrW)
#undef PC_INST_LOG_MEMBER
};
using CoreInstancePtr = std::shared_ptr<CoreInstance>;

}  // namespace pc::api_impl::core
