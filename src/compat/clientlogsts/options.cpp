/*
 * Builds the shipper's options: DefaultOptions sets at most the extra root, and Resolved fills in
 * the parts that are null.
 */
#include "compat/clientlogsts/options.h"

#include <chrono>

#include "compat/pki/deploy_settings.h"
#include "compat/pki/tls_config.h"

namespace pc::clientlogsts {

int64_t SystemNowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Options DefaultOptions(bool development_build) {
  Options o;
  if (development_build) {
    if (auto ca = pki::FindDeploymentFile(pki::kServerCAFile)) o.extra_trust_pem = std::string(*ca);
  }
  return o;
}

Options Resolved(Options options) {
  // What a caller has set is kept, and the trust texts pass through unchanged, since empty has a
  // meaning there.
  if (!options.discovery) options.discovery = &discovery::DefaultClient();
  if (!options.now_unix_ms) options.now_unix_ms = &SystemNowUnixMs;
  if (!options.clock) options.clock = timer::DefaultClock();
  return options;
}

}  // namespace pc::clientlogsts
