#include "pkg/syncer/syncer.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace pc::syncer::detail {

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

errs::Error InvalidParams(std::string_view type) {
  errs::Error err = errs::New("invalid params");
  // Only a wrong set of options reaches this: the owner's construction fails instead of the process.
  vylog::Error(nullptr, "syncer construction refused", err, {"type", type});
  return err;
}

errs::Error FullSyncError(std::string_view what, const errs::Error& cause, std::string_view type) {
  return errs::New(what, {"err", errs::Text(cause), "type", type});
}

errs::Error FullSyncNotConfigured(std::string_view type) {
  return errs::New("full sync not configured", {"type", type});
}

}  // namespace pc::syncer::detail
