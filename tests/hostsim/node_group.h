// The node's record of a group as the conversation detail route answers it: owner, administrators,
// controls, the own group nickname and the status. Stored locally once a message of the group arrives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compat/vymodel/conversation.h"
#include "signed_in_host.h"

namespace pc::hostsim {

inline void SetNodeGroup(SignedInHost& host, const std::string& id, const std::string& owner,
                         std::vector<std::string> admins, vymodel::JsonObject setting = {},
                         const std::string& nickname = "", int32_t status = 0) {
  vymodel::ConvVO vo;
  vo.spaceId = "main";
  vo.convType = 101;
  vo.convId = id;
  vo.showName = "name of " + id;
  vo.ownerAccountId = owner;
  vo.adminAccountIds = std::move(admins);
  vo.setting = std::move(setting);
  vo.groupNickname = nickname;
  vo.status = status;
  host.node().messaging().details().Set(vo);
}

}  // namespace pc::hostsim
