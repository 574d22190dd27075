// Authenticated platform calls of a core instance: the token read from the session store before
// every send, the slot's refresh gate, one refresh on an expired token and at most three sends.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/core/platform_session/base/session_host.h"
#include "export/api_impl/core/platform_session/base/space_stamp.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::platform_session {

// The answer's data as raw JSON ("" when the answer had none).
using DataResult = std::expected<std::string, errs::Error>;

// 50103 without an instance, 50102 without a live token (checked before every send). An expired
// token (1501) is refreshed once through the slot's single flight and the call repeated; token
// failures that end the session go to the token session.
DataResult doPlatformAuthWithRefresh(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                     std::string_view operationId, std::string_view method, std::string_view path,
                                     const std::optional<nlohmann::json>& body = std::nullopt);

// As doPlatformAuthWithRefresh for a body that is JSON text, sent as written after the space
// stamp, and with the answer's data as its exact text: values pass through without being decoded,
// so numbers beyond 64 bits keep their digits. For callers that hand bodies and answers on.
DataResult doPlatformAuthWithRefreshText(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                         std::string_view operationId, std::string_view method,
                                         std::string_view path, const std::optional<std::string>& body);

// With a live token an authenticated POST, else a public one.
DataResult postPlatformAuthOptional(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                    std::string_view operationId, std::string_view path, const nlohmann::json& body);

struct DeviceSnapshot {
  std::string machId;
  std::string machName;
  std::string machLocale;
  std::string machPlat;
};
// Recorded by start-up from the host configuration; read under the process-wide lock.
void SetDeviceSnapshot(DeviceSnapshot snapshot);
DeviceSnapshot currentDeviceSnapshot();

}  // namespace pc::api_impl::platform_session
