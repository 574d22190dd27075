// The embedded application configuration of the current environment: the node-search address and
// signing secrets and the two content keys. Values are deployment settings; never log them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pc::config {

struct DiscoveryCfg {
  std::string BaseURL;
  std::string HMACSecret;
  std::string HMACSecret2;
};

struct AppCfgFile {
  DiscoveryCfg Discovery;
  std::string MsgSecret;
  std::string FileSecret;
};

// Environment type source (1 pre, 3 dev, others prod). Until one is set the type counts as 3.
// Only the first getter call reads it; the file chosen then stays for the process.
void SetAppEnvTypeSource(std::function<int()> source);

std::string MsgSecret();
std::string FileSecret();
// The override trimmed of white space when not blank, else MsgSecret().
std::string ResolveMsgSecret(std::string_view override_secret);
// The same rule over another source of the secret (a test's stand-in).
std::string ResolveSecret(std::string_view override_secret, const std::function<std::string()>& fallback);
// Base address, secret of key 1, secret of key 2 (empty texts when the load failed).
DiscoveryCfg Discovery();

// "config/app_cfg_data_<pre|dev|prod>.json" for an environment type.
std::string FileForEnvType(int env_type);
// Decodes a configuration file; false (and an empty record) when it is not a JSON object of the
// expected shape. Keys without a field are ignored; a missing section leaves its fields empty.
bool DecodeAppCfg(std::string_view bytes, AppCfgFile* out);

}  // namespace pc::config
