/*
 * Builds the JSON for one changed group member and queues it for the host listener. The payload
 * builder fills gaps from the stored sender profile and role lookup, and its empty result tells
 * the emitter to raise nothing.
 */
#include <nlohmann/json.hpp>

#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/conv/sender/sender_profiles.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::relation_cache {

std::string groupMemberChangedPayload(CoreInstance& inst, std::string_view groupId, std::string_view showName,
                                      const GroupMemberFields& fields) {
  const std::string group = ccontext::TrimSpace(groupId);
  const std::string account = ccontext::TrimSpace(fields.accountId);
  if (group.empty() || account.empty()) return {};
  // The space the member's group lives in.
  const std::string space = inst.currentSpaceId();
  vymodel::AvatarRef avatar = fields.avatar;
  if (avatar.IsEmpty()) {
    if (auto profile = conv_sender::lookupConvSenderProfile(&inst, space, group, conv_sender::kConvGroup, account)) {
      avatar = profile->avatar;
    }
  }
  // An empty nickname is replaced by the show name, while an empty group nickname is sent as it
  // is. The remark key is added below only when it is not blank.
  nlohmann::ordered_json member{
      {"nodeId", inst.selectNodeId()},
      {"groupId", group},
      {"accountId", account},
      {"nickname", fields.nickname.empty() ? std::string(showName) : fields.nickname},
      {"groupNickname", fields.groupNickname},
      {"showName", std::string(showName)},
      {"avatar", conv_item::avatarRefToMap(avatar)},
      {"role", conv_sender::resolveConvSenderGroupRole(&inst, conv_sender::kConvGroup, group, account)},
  };
  if (std::string remark = ccontext::TrimSpace(fields.remark); !remark.empty()) member["remark"] = remark;
  const nlohmann::ordered_json body{{"groupId", group}, {"spaceId", space}, {"groupMember", std::move(member)}};
  // Invalid UTF-8 in a name is replaced instead of making the dump throw; other non-ASCII text
  // stays unescaped.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emitOnGroupMemberChanged(CoreInstance& inst, std::string_view groupId, std::string_view showName,
                              const GroupMemberFields& fields) {
  std::string payload = groupMemberChangedPayload(inst, groupId, showName, fields);
  if (payload.empty()) return;
  // An instance that no shared pointer owns any more cannot be locked, and the event is then
  // dropped.
  auto self = inst.weak_from_this().lock();
  if (!self) return;
  // The callback captures its own copy of the payload, so it does not depend on this call's local
  // string.
  listener::emitListener(self, "OnGroupMemberChanged", payload,
                         [payload](const listener::ListenerPtr& l) { l->OnGroupMemberChanged(payload, ""); });
}

}  // namespace pc::api_impl::relation_cache
