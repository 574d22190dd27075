// The sync state of one folder page (node, space, folder): its position on the server, whether a
// pull runs, the host's report window and the last accepted action. Kept per instance under
// `folderPageMu`, restored from the stored page state on lookup and persisted when it moves.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::core {

struct convFolderSyncState {
  std::mutex mu;
  std::string nodeId;
  std::string spaceId;
  std::string folderId;
  int64_t baseline = 0;
  std::string cursor;
  bool hasMore = false;
  bool initialized = false;
  bool inFlight = false;
  int pendingReason = 0;
  std::string lastedReportUniqueId;
  std::string actionUniqueId;
  std::string lastActionDedupKey;
  // The store whose stored position was looked up while this state had none: only an initialised
  // state stores one, so that store has none to give until then.
  std::weak_ptr<const void> lookedUpIn;

  struct Meta {
    int64_t baseline = 0;
    std::string cursor;
    bool hasMore = false;
    bool initialized = false;
    std::string lastedReportUniqueId;
  };
  Meta snapshotMetaOnLock();
  std::string lastedReportOnLock();
  // Both keys non-empty and equal.
  bool sameActionDedupKeyOnLock(std::string_view key);
  // A repeat while a pull runs asks for one more pull after it.
  void queueActionIfInFlightOnLock();
};

}  // namespace pc::api_impl::core

namespace pc::api_impl::conv_folder {

using core::convFolderSyncState;
using FolderSyncStatePtr = std::shared_ptr<convFolderSyncState>;

// Pull reasons.
inline constexpr int kPullReasonAction = 1;
inline constexpr int kPullReasonLoad = 2;
std::string_view pullReasonName(int reason);

// The state of (node, current space, folder), made on first use; restored on every lookup. Without
// an instance a fresh state that is neither kept nor restored.
FolderSyncStatePtr getFolderSyncStateOnLock(core::CoreInstance* inst, std::string_view nodeId,
                                            std::string_view folderId);
// Fills an uninitialised state with a blank-free space from the stored page state, read once per
// store.
void restoreFolderSyncStateOnLock(core::CoreInstance& inst, convFolderSyncState& state);
// Stores the position of an initialised state; a blank space or folder is never stored (warning),
// a failed write is logged.
void persistFolderSyncState(core::CoreInstance* inst, const FolderSyncStatePtr& state);

// Whether a page load asks the server: never for "filter_unread" and custom folders; for an
// initialised state only when the watermark is ready and ahead of the state's baseline.
bool shouldLoadRemote(std::string_view folderId, convFolderSyncState* state, bool watermarkReady,
                      int64_t watermarkBaseline);

struct FolderWatermark {
  bool ready = false;
  int64_t baseline = 0;
};
// The baseline of "filter_frd" or "filter_grp" (trimmed), of "all" for any other id, with the ready
// flag. The plain form expects the caller to hold `folderPageMu`; the OnLock form takes it.
FolderWatermark folderWatermark(const core::CoreInstance& inst, std::string_view folderId);
FolderWatermark folderWatermarkOnLock(core::CoreInstance& inst, std::string_view folderId);

}  // namespace pc::api_impl::conv_folder
