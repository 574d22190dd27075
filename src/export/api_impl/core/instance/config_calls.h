// The local configuration getters of the call interface (stored configuration texts and flags, the
// host's own key-value area, the link pattern, the languages, the adjusted clock, the time zone)
// are built above this package; that area installs its bodies here when the library loads. Until
// then the calls keep their "not implemented" answers.
#pragma once

#include <string>

namespace pc::api_impl::core {

class Core;

struct ConfigCalls {
  using Sync = std::string (*)(const Core* core, const std::string& params, const std::string& tId);
  Sync getSysConfigStrByKey = nullptr;
  Sync getRemoteConfigBoolByKey = nullptr;
  Sync getRemoteConfigStrByKey = nullptr;
  Sync kvstGet = nullptr;
  Sync kvstPut = nullptr;
  Sync getUrlRegExpString = nullptr;
  Sync getSupportLanguages = nullptr;
  Sync getAdjustedNowUnixMilli = nullptr;
  Sync setupTimeZone = nullptr;
};
void SetConfigCalls(const ConfigCalls& calls);

}  // namespace pc::api_impl::core
