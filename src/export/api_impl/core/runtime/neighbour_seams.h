// What the engine runtime and its listener bridge ask of areas built elsewhere: message mapping and
// the message, folder and unread roads toward the host, platform notices, local message lookups,
// translation, group and friend follow-ups, relation caches and read receipts. Each owner installs
// its function when it is built; until then a stand-in writes that the step is missing and answers
// "nothing" (no message, nothing found), so events that need the missing step are not raised.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "pkg/db/model_struct/local_chat_log.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::engine_runtime {

using core::CoreInstance;

struct NeighbourSeams {
  // The engine's message JSON as the host model for the selected node; none when unreadable.
  std::function<std::optional<vymodel::Message>(CoreInstance&, const std::string& json)> ombrixMessageToVY;
  // A stored row whose send failed locally, raised as a changed message with status 3.
  std::function<void(CoreInstance&, const std::string& tId, const model_struct::LocalChatLog& row)> emitLocalMsgFailed;
  // Stamps the space and raises OnMessageChanged on the instance queue.
  std::function<void(CoreInstance&, const vymodel::Message&)> emitVYMessageChanged;
  // The engine's changed conversations toward the folder pages and OnFolderConvListChanged.
  std::function<void(CoreInstance&, const std::string& json)> emitFolderConvListChanged;
  // Queues a report on the instance's folder-unread replace queue ("folderUnread").
  std::function<void(CoreInstance&, std::function<void()> task)> dispatchFolderUnreadReport;
  // The same queue for a report of the space badges only, which never replaces a waiting folder report.
  std::function<void(CoreInstance&, std::function<void()> task)> dispatchSpaceUnreadReport;
  std::function<void(CoreInstance&, const std::string& tId)> reportFolderConvUnreadCountsNow;
  std::function<void(CoreInstance&, const std::string& tId, bool force)> reportSpaceUnreadCountsNow;
  // Installs the platform-notice and watermark handlers on the long connection at engine sign-in.
  std::function<void(CoreInstance&)> registerPlatformNotifyHandler;
  // The local message by conversation and client message id.
  std::function<std::expected<vymodel::Message, errs::Error>(CoreInstance&, const std::string& nodeId,
                                                              int32_t convType, const std::string& convId,
                                                              const std::string& msgId)>
      lookupLocalMessage;
  // Automatic translation of a received message.
  std::function<void(CoreInstance&, const vymodel::Message&)> handleRecvedMsgIfNeedTr;
  std::function<void(CoreInstance&, const ccontext::ContextPtr&, const std::string& groupId,
                     const std::string& operatorId)>
      applyGroupDismissedConversation;
  std::function<void(CoreInstance&, const std::string& groupId)> notifyGroupConvInputRestrictionChanged;
  std::function<void(CoreInstance&, const ccontext::ContextPtr&, const std::string& tId, const std::string& userId)>
      refreshFolderConvAfterFriendAdded;
  std::function<void(CoreInstance&)> loadPersistedRelationCaches;
  // The conversation's latest-message preview rebuilt from the newest stored message when missing.
  std::function<void(CoreInstance&, const ccontext::ContextPtr&, int32_t convType, const std::string& convId)>
      ensureLatestMessagePreviewFromLocalLog;
  std::function<void(CoreInstance&, int32_t convType, const std::string& convId, const std::string& msgId,
                     int64_t peerRead)>
      emitMessageReadReceipt;
};

namespace detail {
std::mutex& neighbourMu();
NeighbourSeams& neighbourState();
}  // namespace detail

// Installs one seam; an empty function restores its stand-in.
template <class Fn>
void installNeighbour(Fn NeighbourSeams::* field, Fn fn) {
  std::lock_guard lock(detail::neighbourMu());
  detail::neighbourState().*field = std::move(fn);
}
// The installed seams, each empty while its stand-in serves.
NeighbourSeams installedNeighbours();

// The calls; each runs the installed function, else logs "runtime seam not installed".
std::optional<vymodel::Message> ombrixMessageToVY(CoreInstance& inst, const std::string& json);
void emitLocalMsgFailed(CoreInstance& inst, const std::string& tId, const model_struct::LocalChatLog& row);
void emitVYMessageChanged(CoreInstance& inst, const vymodel::Message& message);
void emitFolderConvListChanged(CoreInstance& inst, const std::string& json);
void dispatchFolderUnreadReport(CoreInstance& inst, std::function<void()> task);
void dispatchSpaceUnreadReport(CoreInstance& inst, std::function<void()> task);
void reportFolderConvUnreadCountsNow(CoreInstance& inst, const std::string& tId);
void reportSpaceUnreadCountsNow(CoreInstance& inst, const std::string& tId, bool force);
void registerPlatformNotifyHandler(CoreInstance& inst);
std::expected<vymodel::Message, errs::Error> lookupLocalMessage(CoreInstance& inst, const std::string& nodeId,
                                                                 int32_t convType, const std::string& convId,
                                                                 const std::string& msgId);
void handleRecvedMsgIfNeedTr(CoreInstance& inst, const vymodel::Message& message);
void applyGroupDismissedConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& groupId,
                                     const std::string& operatorId);
void notifyGroupConvInputRestrictionChanged(CoreInstance& inst, const std::string& groupId);
void refreshFolderConvAfterFriendAdded(CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& tId,
                                       const std::string& userId);
void loadPersistedRelationCaches(CoreInstance& inst);
void ensureLatestMessagePreviewFromLocalLog(CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                            const std::string& convId);
void emitMessageReadReceipt(CoreInstance& inst, int32_t convType, const std::string& convId,
                            const std::string& msgId, int64_t peerRead);

// Restores every stand-in (tests).
void resetNeighbours();

}  // namespace pc::api_impl::engine_runtime
