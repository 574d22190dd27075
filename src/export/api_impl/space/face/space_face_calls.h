// The host calls on the own member face of a space and on the shown space.
#pragma once

#include <string>
#include <string_view>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::space_face {

inline constexpr std::string_view kMemberProfileUpdatePath = "/platform/space/member/profileUpdate";

struct SpaceUpdateMemberInfoParam {
  std::string spaceId;
  std::string nickname;
  vymodel::AvatarRef avatar;
  PC_JSONX_FIELDS(SpaceUpdateMemberInfoParam, PC_JX(spaceId, jsonx::kOpt), PC_JX(nickname, jsonx::kOpt),
                  PC_JX(avatar, jsonx::kOpt))
};

struct SetSelectSpaceIdParam {
  std::string spaceId;
  PC_JSONX_FIELDS(SetSelectSpaceIdParam, PC_JX(spaceId, jsonx::kOpt))
};

// Sends the new nickname and/or avatar of the call's space to the platform; once accepted, the
// face (the current one completing what was not given) goes into the record, memory, the engine
// and the host. {"ok":true}.
void SpaceUpdateMemberInfo(core::Core& c, const std::string& params, const std::string& tId,
                           api_intf::RltCallbackPtr cb);
// Whether the own nickname of the shown space was changed from its default: "true" or "false".
std::string SpaceMemberModifyDefaultNickSync(core::Core& c, const std::string& params, const std::string& tId);
// Selects the space (blank or unreadable parameters: "main") and remembers it for the slot:
// {"ok":true,"spaceId":<now shown>}; {"ok":false} and nothing changed without a signed-in slot.
std::string SetSelectSpaceId(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::space_face
