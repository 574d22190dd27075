// The language package through the call interface, and its refresh from the remote configuration.
#include "export/api_impl/core/startup/language_package.h"
#include "export/api_impl/node_admin/config_getters/config_store.h"
#include "export/api_impl/node_admin/system_calls/calls.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::system_calls {

std::string getLanguagePackageSync(const core::Core*, const std::string&, const std::string&) {
  return startup::LanguagePackageJSON();
}

void refreshLanguagePackageFromRemote() {
  const std::string text = config_getters::remoteCfgValue("core", "languagePackage");
  if (text.empty()) return;
  if (auto err = startup::PutLanguagePackageSync(text)) {
    biz::ProcessWarn("", "language_package", "remote language package not applied err=%v", err);
  }
}

}  // namespace pc::api_impl::system_calls
