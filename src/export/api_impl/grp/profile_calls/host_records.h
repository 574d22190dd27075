// What the host receives from the control, page, application and audit calls, built from the
// stored group setting and the platform's rows.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/grp/profile_calls/records.h"

namespace pc::api_impl::group_profile_calls {

// The controls an update may change: every key trimmed, values as given; blank keys and the ones
// the platform keeps to itself (mute counts, member limit, read-status enforcement) left out.
nlohmann::json settingPatchFromUpdate(const ControlUpdate& update);

// The controls in effect for an account of `role` under the stored `setting` (an object, possibly
// empty): managers may do everything; others get what the setting grants, except removing members.
nlohmann::ordered_json buildMyUseControlInfo(int32_t role, const nlohmann::json& setting);

// Whether rows lie beyond the page `pageNum` (0 and up) of `pageSize` rows, counted in 64 bits so
// that no page number or size can overflow.
bool pageHasMore(int32_t pageNum, int32_t pageSize, int64_t total);

// The host's join application of one platform row; null when it names no group or no applicant.
nlohmann::ordered_json mapPlatformGroupApplyRow(const nlohmann::json& row, std::string_view nodeId);

// The host's audit entry of one platform row; the row's own node and group win over the given ones.
nlohmann::ordered_json mapPlatformAuditRow(const nlohmann::json& row, std::string_view nodeId,
                                           std::string_view groupId);

}  // namespace pc::api_impl::group_profile_calls
