// The envelope of a platform notice (long-connection frame 2006): the one form every notice
// handler reads, and, written back, the data of the space and provider events toward the host.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"

namespace pc::api_impl::platform_notice {

struct platformNotifyEvent {
  std::string Kind;
  std::string Action;
  std::string SpaceId;            // as sent, not trimmed
  std::string GroupID;
  std::string OperatorAccountID;
  nlohmann::json Payload;         // an object, or null when absent or null
};

// A JSON object whose text members are texts (or null) and whose `payload` is an object (or
// absent or null); anything else is a decoding error.
std::expected<platformNotifyEvent, errs::Error> decodePlatformNotifyEvent(std::string_view bytes);
// {"kind","action"[,"spaceId"][,"groupId"][,"operatorAccountId"],"payload"}: empty ids left out,
// a missing payload written as null.
std::string marshalPlatformNotifyEvent(const platformNotifyEvent& event);

}  // namespace pc::api_impl::platform_notice
