// The notice handlers that other areas own (groups, friends, conversations, role marks, spaces,
// storage providers, term entries) and the receiver of sync watermarks. Each owner installs its
// function when it is built; until then the stand-in does not take the notice, so it ends as an
// ignored one, and a watermark is only logged.
//
// Handler contract: (instance, kind, action, space id, group id, operator account id, payload) ->
// taken. The texts are the envelope's as decoded (not trimmed), the payload an object or null. A
// handler answers false without side effects for notices that are not its own, and true once it
// took one, whatever came of its work.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::platform_notice {

using core::CoreInstancePtr;

using NoticeHandler = std::function<bool(const CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                         std::string_view spaceId, std::string_view groupId,
                                         std::string_view operatorAccountId, const nlohmann::json& payload)>;

struct NoticeSeams {
  NoticeHandler tryHandleGroupPlatformNotify;
  NoticeHandler tryHandleFriendPlatformNotify;
  NoticeHandler tryHandleConversationPlatformNotify;
  NoticeHandler tryHandleRoleMarkListNotify;
  NoticeHandler tryHandleSpacePlatformNotify;
  NoticeHandler tryHandleObjectProviderNotify;
  NoticeHandler tryHandleTermEntryChangedNotify;
  // The receiver of frame 2007, on the frame's own task, with the frame's arrival on the connection.
  std::function<void(const CoreInstancePtr& inst, const std::string& payload, uint64_t arrival)> handleSyncWatermark;
};

namespace detail {
std::mutex& noticeSeamsMu();
NoticeSeams& noticeSeamsState();
}  // namespace detail

// Installs one seam; an empty function restores its stand-in.
template <class Fn>
void installNoticeSeam(Fn NoticeSeams::* field, Fn fn) {
  std::lock_guard lock(detail::noticeSeamsMu());
  detail::noticeSeamsState().*field = std::move(fn);
}
// The installed seams, each empty while its stand-in serves.
NoticeSeams installedNoticeSeams();
// Restores every stand-in (tests).
void resetNoticeSeams();

// The watermark receiver, or its stand-in's log line.
void handleSyncWatermark(const CoreInstancePtr& inst, const std::string& payload, uint64_t arrival);

}  // namespace pc::api_impl::platform_notice
