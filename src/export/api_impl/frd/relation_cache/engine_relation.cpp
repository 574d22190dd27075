/*
 * Reaches the engine's relation module through the instance's user context; a missing or
 * differently typed context gives null.
 */
#include "export/api_impl/frd/relation_cache/engine_relation.h"

#include "omb_rix_sdk/user_context.h"

namespace pc::api_impl::relation_cache {

std::shared_ptr<relation::Relation> engineRelation(const core::CoreInstance& inst) {
  auto* real = dynamic_cast<omb_rix_sdk::UserContext*>(inst.userCtx.get());
  return real ? real->Relation() : nullptr;
}

}  // namespace pc::api_impl::relation_cache
