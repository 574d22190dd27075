// Deployment settings compiled into the library: the mutual-TLS material ("pki/...") and the
// per-environment configuration files ("config/app_cfg_data_<env>.json").
#pragma once

#include <optional>
#include <string_view>

namespace pc::pki {

// The bytes of a deployment file by its path ("pki/client.crt"); a leading "res/" is accepted.
// The view stays valid for the life of the process.
std::optional<std::string_view> FindDeploymentFile(std::string_view path);

// True in development builds: built without a deployment-settings directory, carrying the
// generated development set and the PKCS#12 fallback.
bool IsDevelopmentBuild();

}  // namespace pc::pki
