// The client identity every request carries: fixed values set at start-up, the language and the
// notification switch asked on every use, the operation identifier and the access token.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "compat/platform/header_set.h"
#include "compat/platform/query.h"
#include "pkg/version/version.h"

namespace pc::platform {

// The engine version text sent as "sdk".
inline constexpr std::string_view kSdkVersion = version::kVersion;

struct FixedClientHeaders {
  std::string Pid;  // "pid": platform identifier of machPlat, decimal
  std::string Did;  // "did": device identifier
  std::string Apv;  // "apv": application version
  std::string Sdk;  // "sdk": engine version
  std::string Osv;  // "osv": operating-system version
  std::string Dnm;  // "dnm": device name
  std::string Dmd;  // "dmd": device model
  std::string Pdi;  // "pdi": product identifier
};

using ClientResolver = std::function<std::string()>;

void SetFixedClientHeaders(std::string pid, std::string did, std::string apv, std::string sdk, std::string osv,
                           std::string dnm, std::string dmd, std::string pdi);
FixedClientHeaders GetFixedClientHeaders();
// The language resolver's value goes through i18n::Normalize; none or blank → the machine locale.
void SetClientLangResolver(ClientResolver fn);
// The switch is sent only when the resolver gives "on" or "off" (trimmed, any case).
void SetClientSysNtfResolver(ClientResolver fn);

// Keys no extra header or caller can override.
bool IsReservedClientKey(std::string_view key);

// "tid" and "atk", each trimmed and only when not blank.
std::map<std::string, std::string> ClientAuthHeaders(std::string_view tid, std::string_view atk);

// Writes the identity headers, then "tid" and "atk", each only when not blank (values untrimmed).
// Nothing happens for a missing header set.
void ApplyClientHeaders(Header* header, std::string_view tid, std::string_view atk);

// The header step of the platform HTTP client: "tid" and "atk" from `extra`, the identity, then the
// other extra entries unless reserved, blank-keyed or blank-valued.
void applyOutgoingHeaders(Header* header, const std::map<std::string, std::string>& extra);

// The identity, "tid", "atk" and "aid" (account) in the long connection's query, each only when not
// blank; "bg" always; "cmp" = "gzip" only when compression is on.
void AppendHandshakeQuery(Query* query, std::string_view tid, std::string_view atk, std::string_view aid,
                          bool background, bool compression);

}  // namespace pc::platform
