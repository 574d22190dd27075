#include "export/api_impl/conv/unread_reports/folder_unread.h"

#include <atomic>

#include "export/api_impl/conv/unread_reports/folder_counts.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/conv/unread_reports/unread_events.h"
#include "export/api_impl/conv/unread_reports/unread_store.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/listener/host/active_instance.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "pkg/queue/async_serial_replace_queue.h"
#include "tools/text/text.h"

namespace pc::api_impl::unread_reports {
namespace {

constexpr std::string_view kFolderAll = "all";

std::atomic<CustomFolderUnreadReporter> g_customReporter{nullptr};

std::string reportAccountOf(const core::CoreInstance& inst) {
  std::string account;
  {
    std::shared_lock lock(inst.mu);
    account = text::Trimmed(inst.accountID);
  }
  return account.empty() ? text::Trimmed(listener::accountIDForRouting(&inst)) : account;
}

}  // namespace

void SetCustomFolderUnreadReporter(CustomFolderUnreadReporter reporter) { g_customReporter.store(reporter); }

namespace {

// Ranks of the ordinary reports under one task id: a lower rank never replaces a waiting higher one.
constexpr int64_t kSpaceReportRank = 0;
constexpr int64_t kFolderReportRank = 1;

void dispatchUnreadWork(core::CoreInstance& inst, std::string_view taskId, std::function<void()> work,
                        int64_t rank = 0) {
  if (!work) return;
  queue::AsyncSerialReplaceQueuePtr q;
  {
    std::lock_guard lock(inst.folderUnreadMu);
    if (!inst.folderUnreadQueue) inst.folderUnreadQueue = queue::MakeAsyncSerialReplaceQueue();
    q = inst.folderUnreadQueue;
  }
  if (auto err = q->Dispatch(queue::ReplaceTask{std::string(taskId), rank, std::move(work)})) {
    inst.LogW("", "unread_reports", "folder unread report not queued err=%v", err);
  }
}

}  // namespace

void dispatchFolderUnreadReport(core::CoreInstance& inst, std::function<void()> work) {
  dispatchUnreadWork(inst, kFolderUnreadTaskId, std::move(work), kFolderReportRank);
}

void dispatchSpaceUnreadReport(core::CoreInstance& inst, std::function<void()> work) {
  dispatchUnreadWork(inst, kFolderUnreadTaskId, std::move(work), kSpaceReportRank);
}

void dispatchForcedSpaceUnreadReport(core::CoreInstance& inst, std::string operationId) {
  std::weak_ptr<core::CoreInstance> weak = inst.weak_from_this();
  dispatchUnreadWork(inst, kForcedSpaceUnreadTaskId, [weak, operationId = std::move(operationId)] {
    if (auto held = weak.lock()) reportSpaceUnreadCountsNow(*held, operationId, /*force=*/true);
  });
}

std::string folderUnreadReportKey(std::string_view nodeId, std::string_view folderId) {
  std::string folder = text::Trimmed(folderId);
  if (folder.empty()) folder = kFolderAll;
  return "folder|" + text::Trimmed(nodeId) + "|" + folder;
}

bool folderUnreadCountChanged(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId,
                              int32_t count) {
  const std::string key = folderUnreadReportKey(nodeId, folderId);
  std::lock_guard lock(inst.folderUnreadMu);
  auto it = inst.folderUnreadLast.find(key);
  return it == inst.folderUnreadLast.end() || it->second != count;
}

void recordFolderUnreadCount(core::CoreInstance& inst, std::string_view nodeId, std::string_view folderId,
                             int32_t count) {
  const std::string key = folderUnreadReportKey(nodeId, folderId);
  std::lock_guard lock(inst.folderUnreadMu);
  inst.folderUnreadLast[key] = count;
}

bool reportFolderUnreadCount(core::CoreInstance& inst, std::string_view operationId, std::string_view nodeId,
                             std::string_view folderId, int32_t count, bool force) {
  if (!force && !folderUnreadCountChanged(inst, nodeId, folderId, count)) return false;
  if (!emitFolderConvUnreadCountChanged(inst, operationId, nodeId, folderId, count)) return false;
  recordFolderUnreadCount(inst, nodeId, folderId, count);
  return true;
}

void resetFolderUnreadReport(core::CoreInstance& inst) {
  std::lock_guard lock(inst.folderUnreadMu);
  inst.folderUnreadLast.clear();
}

bool storeAndReportFolderUnread(core::CoreInstance& inst, std::string_view operationId, std::string_view nodeId,
                                std::string_view accountId, std::string_view folderId, int32_t count, bool force) {
  saveFolderUnreadCountToKV(nodeId, accountId, folderId, count);
  return reportFolderUnreadCount(inst, operationId, nodeId, folderId, count, force);
}

void applyFolderUnreadCounts(core::CoreInstance& inst, const std::string& operationId, std::string_view accountId,
                             const conv_active::FolderUnreadCounts& counts) {
  const std::string node = inst.selectNodeId();
  const std::pair<std::string_view, int32_t> folders[] = {
      {kFolderAll, counts.all}, {"filter_frd", counts.frd}, {"filter_grp", counts.grp}, {"filter_unread", counts.unread}};
  for (const auto& [folder, count] : folders) {
    storeAndReportFolderUnread(inst, operationId, node, accountId, folder, count, false);
  }
}

void reportFolderConvUnreadCountsNow(core::CoreInstance& inst, const std::string& operationId) {
  const std::string node = inst.selectNodeId();
  const auto counts = countConvFolderUnread(inst, guard::instCtx(&inst, operationId), operationId, node);
  const std::string account = reportAccountOf(inst);
  if (account.empty()) return;
  applyFolderUnreadCounts(inst, operationId, account, counts);
  if (auto custom = g_customReporter.load()) custom(inst, operationId, node);
  reportSpaceUnreadCountsNow(inst, operationId, false);
}

int32_t getLoginedNodeUnreadCount(std::string_view nodeId, std::string_view accountId) {
  const std::string node = text::Trimmed(nodeId);
  const std::string account = text::Trimmed(accountId);
  if (node.empty() || account.empty()) return 0;
  auto core = core_manager::safeFindCoreBySlot(node, account);
  auto inst = core ? core->Inst() : nullptr;
  if (inst && listener::activeInstance() == inst &&
      inst->getOmbrixLoginStatus("") == engine::LoginStatus::Logged) {
    return snapshotJoinedSpaceUnread(*inst).total;
  }
  return loadSpaceUnreadNodeKV(node, account).value_or(0);
}

}  // namespace pc::api_impl::unread_reports
