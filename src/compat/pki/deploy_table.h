#pragma once

namespace pc::pki::detail {

struct DeployEntry {
  const char* path;  // below the deployment-settings directory, "/" separators
  const char* begin;
  const char* end;
};
// Terminated by an entry whose path is null.
extern const DeployEntry kDeployEntries[];

}  // namespace pc::pki::detail
