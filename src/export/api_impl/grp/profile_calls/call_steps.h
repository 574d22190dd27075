// What the profile and application calls share: their parameter decoding, the own role with its
// log line, and the node every request and answer names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "export/api_impl/core/params/params.h"
#include "export/api_impl/grp/calls/run_group_async.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::group_profile_calls {

using group_calls::GroupAnswer;
using group_calls::GroupCallScope;

template <class T>
std::expected<T, errs::Error> decodeGroupParams(const GroupCallScope& s) {
  return export_api_impl_params::parseJSONParam<T>(s.params);
}

GroupAnswer argsRefused();
nlohmann::ordered_json okAnswer();

// The instance's selected node, trimmed.
std::string selectedNode(const GroupCallScope& s);

// The own role by the stored relation ("conv_staff"), or 20 ("default") when the group or the own
// account is blank; written to the log as "groupRole resolved" under `method`.
int32_t resolveOwnRoleLogged(const GroupCallScope& s, std::string_view method, std::string_view groupId,
                             std::string_view accountId);

}  // namespace pc::api_impl::group_profile_calls
