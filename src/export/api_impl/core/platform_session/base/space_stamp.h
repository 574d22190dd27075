// Stamping the instance's current space onto platform requests: a "spaceId" query parameter for
// GET, a "spaceId" field in the JSON object body for every other method.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/platform_session/base/session_host.h"

namespace pc::api_impl::platform_session {

// Sign-in and account paths, and the two space-neutral member paths, carry no space.
bool platformPathSkipsSpace(std::string_view path);

// The notify space bound to the calling task, else the instance's interface space; trimmed.
std::string currentSpaceOf(const PlatformSessionHost* host);

// No body → {"spaceId": space}; a body that is not an object, or whose "spaceId" is a non-blank
// text, is unchanged; otherwise "spaceId" is set. Numbers are carried exactly (64-bit ids).
std::optional<nlohmann::json> withSpaceField(const std::optional<nlohmann::json>& body, std::string_view spaceId);

struct StampedRequest {
  std::string path;
  std::optional<nlohmann::json> body;
};
// Nothing is stamped without an instance, with a blank space or on an exempt path. A GET gets
// "spaceId=<space>" added (percent-encoded) to its query, before any fragment, unless the query
// already carries "spaceId=".
StampedRequest stampPlatformSpace(const PlatformSessionHost* host, std::string_view method, std::string_view path,
                                  const std::optional<nlohmann::json>& body);

// The same for a body that is JSON text, which keeps its text unless a space is stamped: then the
// object is written again compactly, its other members' texts unchanged and "spaceId" last.
std::optional<std::string> withSpaceFieldText(const std::optional<std::string>& body, std::string_view spaceId);

struct StampedTextRequest {
  std::string path;
  std::optional<std::string> body;
};
StampedTextRequest stampPlatformSpaceText(const PlatformSessionHost* host, std::string_view method,
                                          std::string_view path, const std::optional<std::string>& body);

// RFC 3986 query-component encoding: unreserved bytes kept, everything else %XX.
std::string PercentEncode(std::string_view s);

}  // namespace pc::api_impl::platform_session
