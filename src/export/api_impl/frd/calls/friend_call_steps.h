// What the friend calls share: the frame (sign-in check on the calling task, the call's space bound
// on the worker, one answer), decoding, the refusal of bad arguments, the ok answer and the POST of
// a friend route in the bound space.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/grp/calls/run_group_async.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::friends {

using FriendAnswer = group_calls::GroupAnswer;
using FriendCallScope = group_calls::GroupCallScope;

template <class T>
std::expected<T, errs::Error> decodeFriendParams(const FriendCallScope& s) {
  return export_api_impl_params::parseJSONParam<T>(s.params);
}

// 50110 "err_args".
FriendAnswer friendArgsRefused();
// {"ok": true}.
nlohmann::ordered_json friendOkAnswer();

// POSTs the body to a friend route; the platform session adds the bound space's `spaceId`.
platform_session::DataResult postFriendRoute(const FriendCallScope& s, std::string_view path,
                                             const nlohmann::json& body);

}  // namespace pc::api_impl::friends
