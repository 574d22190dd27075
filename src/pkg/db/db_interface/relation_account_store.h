// What the store keeps per space about other accounts. Not part of the store interface: the
// relation module asks its store for it at run time and answers empty lists without it.
#pragma once

#include <string>
#include <vector>

#include "pkg/db/db_interface/db_interface.h"

namespace pc::db_interface {

using model_struct::LocalRelationAccount;

class RelationAccountStore {
 public:
  virtual ~RelationAccountStore() = default;
  // Every account of the call's space.
  virtual Result<std::vector<LocalRelationAccount>> GetAllRelationAccounts(Ctx ctx) = 0;
  // The accounts of the call's space among the given ids (trimmed, blanks and repeats dropped).
  virtual Result<std::vector<LocalRelationAccount>> GetRelationAccounts(Ctx ctx,
                                                                        const std::vector<std::string>& accountIds) = 0;
  // Saves the whole row; the account id is trimmed in place, a blank one writes nothing.
  virtual Error UpsertRelationAccount(Ctx ctx, LocalRelationAccount* account) = 0;
};

}  // namespace pc::db_interface
