/*
 * Decodes a group relation and ranks an account by it. Text and object forms share one decoder,
 * because an object is first written out as text.
 */
#include "export/api_impl/grp/conv/group_relation.h"

#include "tools/text/text.h"

namespace pc::api_impl::group_conv {

int32_t groupRoleFromRelation(const std::optional<GroupRelationPayload>& relation, std::string_view accountId) {
  const std::string_view account = text::TrimSpace(accountId);
  if (account.empty() || !relation) return 20;
  // The owner is tested before the administrators, so an account listed as both gets 100 and not
  // 60.
  if (text::TrimSpace(relation->owner) == account) return 100;
  for (const auto& admin : relation->admins) {
    if (text::TrimSpace(admin) == account) return 60;
  }
  return 20;
}

std::optional<GroupRelationPayload> groupRelationFromHolder(const nlohmann::json& holder) {
  if (!holder.is_object()) return std::nullopt;
  auto it = holder.find("groupRelation");
  if (it == holder.end()) return std::nullopt;
  std::string text;
  if (it->is_string()) {
    text = it->get<std::string>();
  } else if (it->is_object()) {
    text = it->dump();
  } else {
    return std::nullopt;
  }
  if (text::IsBlank(text)) return std::nullopt;
  GroupRelationPayload relation;
  // Read gives a true value on failure; the partly filled relation is then dropped.
  if (jsonx::Read(text, relation)) return std::nullopt;
  return relation;
}

}  // namespace pc::api_impl::group_conv
