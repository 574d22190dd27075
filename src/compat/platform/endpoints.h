// The three service addresses of a node, normalised to the mutual-TLS schemes.
#pragma once

#include <string>
#include <string_view>

namespace pc::platform {

struct EndpointConfig {
  std::string PlatformAPI;  // base address of the platform HTTP API
  std::string IMAPI;        // base address of the messaging HTTP API
  std::string IMWS;         // address of the WebSocket long connection
};

// Environment variables that replace a node's addresses when not blank.
inline constexpr const char* kEnvPlatformAPI = "OMBRIX_PLATFORM_API";
inline constexpr const char* kEnvIMAPI = "OMBRIX_IM_API";
inline constexpr const char* kEnvIMWS = "OMBRIX_IM_WS";

// Trims, applies the environment overrides, forces https (wss for the WebSocket), drops paths; an
// empty messaging address becomes the platform address.
EndpointConfig NormalizeEndpoints(std::string_view platformAPI, std::string_view imAPI, std::string_view imWS);

// A parsable address (scheme and a non-empty host) becomes scheme://[userinfo@]host[:port] with
// the scheme https (wss); anything else comes back trimmed, without trailing "/".
std::string NormalizeToMTLSPlatformURL(std::string_view addr);
std::string NormalizeToMTLSWSURL(std::string_view addr);

}  // namespace pc::platform
