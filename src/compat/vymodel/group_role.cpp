/*
 * Turns the owner and administrator list kept under a conversation's "groupRelation" property into
 * a numeric role, where text that is missing, blank or does not decode makes the account an
 * ordinary member.
 */
#include "compat/vymodel/group_role.h"

#include <map>

#include "compat/vymodel/conversation.h"
#include "compat/vymodel/text_util.h"

namespace pc::vymodel {

ParsedGroupRelation ParseGroupRelationRaw(std::string_view text) {
  ParsedGroupRelation out;
  text = Trim(text);
  if (text.empty()) return out;
  GroupRelation rel;
  // A true result from jsonx::Read means the text did not decode, so found stays false.
  if (jsonx::Read(text, rel)) return out;
  out.owner = std::string(Trim(rel.owner));
  out.admins = std::move(rel.admins);
  out.found = !out.owner.empty() || !out.admins.empty();
  return out;
}

ParsedGroupRelation ParseGroupRelationFromConvExtProp(std::string_view extPropText) {
  TextMap props;
  if (jsonx::Read(Trim(extPropText), props)) return {};
  auto it = props.find("groupRelation");
  return ParseGroupRelationRaw(it == props.end() ? std::string_view() : std::string_view(it->second));
}

int32_t RoleFromRelation(std::string_view owner, const std::vector<std::string>& admins, std::string_view accountId) {
  accountId = Trim(accountId);
  if (accountId.empty()) return kRoleMember;
  // Tested before the administrators, so an owner who is also listed there gets 100, not 60. The
  // owner is compared as passed and must already be trimmed.
  if (accountId == owner) return kRoleOwner;
  for (const auto& a : admins) {
    if (Trim(a) == accountId) return kRoleAdmin;
  }
  return kRoleMember;
}

int32_t RoleFromConvExt(std::string_view accountId, std::string_view extPropText) {
  auto rel = ParseGroupRelationFromConvExtProp(extPropText);
  if (!rel.found) return kRoleMember;
  return RoleFromRelation(rel.owner, rel.admins, accountId);
}

}  // namespace pc::vymodel
