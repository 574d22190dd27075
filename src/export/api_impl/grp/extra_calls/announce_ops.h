// The group's announcement list kept by the server: read, add, change, delete, the newest one, and
// the mark that everything up to the newest one was read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/grp/calls/run_group_async.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::group_extra_calls {

#define PC_GROUP_ANNOUNCE_OPS(X)                                                                     \
  X(GrpGetAnnounceList) X(GrpAddAnnounce) X(GrpUpdateAnnounce) X(GrpDeleteAnnounce) X(GrpGetLatestAnnounce) \
  X(GrpGetLatestUnreadAnnounce) X(GrpMarkAllAnnounceAsRead)

#define PC_GROUP_EXTRA_OP_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_GROUP_ANNOUNCE_OPS(PC_GROUP_EXTRA_OP_DECLARE)
#undef PC_GROUP_EXTRA_OP_DECLARE

inline constexpr const char* kAnnounceListPath = "/platform/space/group/announceListGet";
inline constexpr const char* kAnnounceAddPath = "/platform/space/group/announceAdd";
inline constexpr const char* kAnnounceUpdatePath = "/platform/space/group/announceUpdate";
inline constexpr const char* kAnnounceDeletePath = "/platform/space/group/announceDelete";
// The shared store key (blank scope) of a group's read version, before the group id.
inline constexpr const char* kAnnounceReadKeyPrefix = "grp_announce_read_";

// The host's announcement of one server object; none when it has neither an id nor a content.
std::optional<nlohmann::ordered_json> platformAnnounceToVY(const nlohmann::json& object, std::string_view nodeId,
                                                           std::string_view groupId);

// The object items of the group's `announcements`, newest first as the server orders them; `size`
// 0 or less asks for 20. An empty answer has none; an answer that is no JSON object fails.
std::expected<std::vector<nlohmann::json>, errs::Error> fetchAnnounceListRaw(const group_calls::GroupCallScope& scope,
                                                                             const std::string& groupId, int32_t size);

}  // namespace pc::api_impl::group_extra_calls
