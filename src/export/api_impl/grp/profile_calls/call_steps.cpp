/*
 * Small helpers behind the group profile and application steps: the common refusal and success
 * answers, the selected node, and the own role with its log line.
 */
#include "export/api_impl/grp/profile_calls/call_steps.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "export/api_impl/grp/relation/group_roles.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::group_profile_calls {

GroupAnswer argsRefused() { return std::unexpected(errcode::NewArgs()); }
nlohmann::ordered_json okAnswer() { return nlohmann::ordered_json{{"ok", true}}; }

// A scope without an instance gives an empty node here; resolveOwnRoleLogged needs the instance to
// be set.
std::string selectedNode(const GroupCallScope& s) { return s.inst ? s.inst->selectNodeId() : std::string(); }

int32_t resolveOwnRoleLogged(const GroupCallScope& s, std::string_view method, std::string_view groupId,
                             std::string_view accountId) {
  // Role 20 stands when either id is blank, so " " as group gives 20 with source "default". The
  // log line is written in both cases, with the ids as received, untrimmed.
  int32_t role = 20;
  std::string_view source = "default";
  if (!text::IsBlank(groupId) && !text::IsBlank(accountId)) {
    role = group_relation::resolveAccountRoleFromConvStaff(*s.inst, s.ctx, text::Trimmed(groupId), std::nullopt,
                                                           text::Trimmed(accountId))
               .role;
    source = "conv_staff";
  }
  s.inst->LogI(s.tId, group_conv::kGroupLogModule,
               "groupRole resolved tag=%v method=%v operationID=%v groupId=%v accountId=%v role=%v source=%v", s.tId,
               method, ccontext::OperationID(s.ctx.get()), groupId, accountId, role, source);
  return role;
}

}  // namespace pc::api_impl::group_profile_calls
