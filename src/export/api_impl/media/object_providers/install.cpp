#include "export/api_impl/media/object_providers/install.h"

#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/media/object_providers/provider_cache.h"

namespace pc::api_impl::object_providers {

void Install() {
  core::SetEnsureProviderCache(
      [](const ccontext::ContextPtr& ctx, core::CoreInstance& inst, std::string_view operationId) {
        // A warm-up: a failure leaves the table as it was, and the download that needs it asks again.
        (void)ensureProviderCache(ctx, inst.weak_from_this().lock(), operationId);
      });
}

}  // namespace pc::api_impl::object_providers
