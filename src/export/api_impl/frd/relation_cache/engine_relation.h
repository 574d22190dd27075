// The engine's relation module, through which the relation rows of the account store are read
// and written; and the cache entry a stored row stands for.
#pragma once

#include <memory>

#include "export/api_impl/core/instance/core_instance.h"
#include "internal/relation/relation.h"

namespace pc::api_impl::relation_cache {

// None for a session that is not the messaging engine's or has not built the module.
std::shared_ptr<relation::Relation> engineRelation(const core::CoreInstance& inst);
// Remark, nickname, provider id and object key; the object id is not stored and stays empty.
core::relationAccountCache relationEntryFromRow(const model_struct::LocalRelationAccount& row);

}  // namespace pc::api_impl::relation_cache
