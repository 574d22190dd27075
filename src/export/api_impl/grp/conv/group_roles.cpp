/*
 * Works out an account's role from the group relation: the relation is loaded, the account is
 * ranked in it, and the manager flag is derived from that rank, so the two fields cannot disagree.
 * The routine for the own account supplies the account id and shares the rest.
 */
#include "export/api_impl/grp/conv/group_roles.h"

#include "export/api_impl/grp/conv/group_conv_seams.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_conv {

GroupRoleOf resolveAccountRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            std::string_view groupId, const nlohmann::json& holder,
                                            std::string_view accountId) {
  const auto relation = loadGroupRelationPayload(inst, ctx ? ctx : ccontext::Context::Background(),
                                                 text::Trimmed(groupId), holder);
  GroupRoleOf out;
  out.role = groupRoleFromRelation(relation, accountId);
  out.manager = isGroupManagerRole(out.role);
  return out;
}

GroupRoleOf resolveMyRoleFromConvStaff(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                       std::string_view groupId, const nlohmann::json& holder) {
  // A blank own id gets role 20, even when a relation is found.
  return resolveAccountRoleFromConvStaff(inst, ctx, groupId, holder, ownAccountId(inst));
}

}  // namespace pc::api_impl::group_conv
