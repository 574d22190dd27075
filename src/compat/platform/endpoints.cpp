/*
 * Rewrites service addresses to a fixed scheme and reduces them to their authority. Authority()
 * decides whether a text is an absolute address with a host; Normalize() rebuilds the address from
 * its answer or falls back to trimming. NormalizeEndpoints cleans the three inputs, lets
 * environment variables replace them and only then normalises, so overrides obey the same rules.
 */
#include "compat/platform/endpoints.h"

#include <cstdlib>
#include <optional>

#include "compat/platform/strings.h"

namespace pc::platform {
namespace {

bool IsSchemeByte(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The authority ("user@host:port") of an absolute address with a non-empty host name, if any.
std::optional<std::string_view> Authority(std::string_view addr) {
  auto colon = addr.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // In "host:8080" the part before the colon passes as a scheme, but no "//" follows, so the text
  // counts as unparsable and keeps its form.
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeByte(addr[i], i == 0)) return std::nullopt;
  }
  std::string_view rest = addr.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  // User information ends at the last "@": "u@h:80" leaves "h:80" for the checks, while the
  // returned authority keeps "u@".
  std::string_view hostport = auth.substr(auth.rfind('@') == std::string_view::npos ? 0 : auth.rfind('@') + 1);
  for (unsigned char c : hostport) {
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return std::nullopt;
  }
  std::string_view host = hostport;
  // Brackets are handled first because the colons inside an IPv6 address would be taken for the
  // port separator.
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(1, close - 1);
  } else if (auto p = host.rfind(':'); p != std::string_view::npos) {
    host = host.substr(0, p);
  }
  if (host.empty()) return std::nullopt;
  return auth;
}

std::string Normalize(std::string_view addr, std::string_view scheme) {
  addr = TrimSpace(addr);
  auto auth = Authority(addr);
  if (!auth) return std::string(TrimTrailingSlashes(addr));
  std::string out(scheme);
  out += "://";
  out += *auth;
  return std::string(TrimTrailingSlashes(out));
}

std::string Clean(std::string_view s) { return std::string(TrimTrailingSlashes(TrimSpace(s))); }

void Override(std::string& value, const char* env) {
  const char* v = std::getenv(env);
  // A blank variable counts as unset, so it cannot erase an address.
  if (v && !TrimSpace(v).empty()) value = Clean(v);
}

}  // namespace

std::string NormalizeToMTLSPlatformURL(std::string_view addr) { return Normalize(addr, "https"); }
std::string NormalizeToMTLSWSURL(std::string_view addr) { return Normalize(addr, "wss"); }

EndpointConfig NormalizeEndpoints(std::string_view platformAPI, std::string_view imAPI, std::string_view imWS) {
  EndpointConfig c{Clean(platformAPI), Clean(imAPI), Clean(imWS)};
  Override(c.PlatformAPI, kEnvPlatformAPI);
  Override(c.IMAPI, kEnvIMAPI);
  Override(c.IMWS, kEnvIMWS);
  if (!c.PlatformAPI.empty()) c.PlatformAPI = NormalizeToMTLSPlatformURL(c.PlatformAPI);
  // Runs after the platform address has been overridden and normalised, so an empty messaging
  // address inherits the final value.
  c.IMAPI = c.IMAPI.empty() ? c.PlatformAPI : NormalizeToMTLSPlatformURL(c.IMAPI);
  if (!c.IMWS.empty()) c.IMWS = NormalizeToMTLSWSURL(c.IMWS);
  return c;
}

}  // namespace pc::platform
