// The parameter records of the friend calls. Every call also names the space it works in
// (`spaceId`, bound before decoding); `nodeId` is read and not used: the instance's selected node
// answers.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::friends {

struct frdApplyParam {
  std::string nodeId;
  std::string accountFriendId;
  std::string msg;
  std::string remark;
  int32_t type = 0;            // not used
  nlohmann::json sourceData;   // not used
  PC_JSONX_FIELDS(frdApplyParam, PC_JX(nodeId), PC_JX(accountFriendId), PC_JX(msg), PC_JX(remark), PC_JX(type),
                  PC_JX(sourceData))
};

struct frdRespondApplyParam {
  std::string nodeId;
  std::string accountFriendId;  // the requester
  std::string groupId;          // not used
  std::string remark;
  PC_JSONX_FIELDS(frdRespondApplyParam, PC_JX(nodeId), PC_JX(accountFriendId), PC_JX(groupId), PC_JX(remark))
};

struct frdDeleteApplyInfoParam {
  std::string nodeId;
  std::string applyId;    // not used
  int32_t applyType = 0;  // not used
  std::string fromAccountId;
  std::string toAccountId;
  PC_JSONX_FIELDS(frdDeleteApplyInfoParam, PC_JX(nodeId), PC_JX(applyId), PC_JX(applyType), PC_JX(fromAccountId),
                  PC_JX(toAccountId))
};

struct frdGetApplyResultParam {
  std::string nodeId;
  int32_t pageSize = 0;
  std::string cursor;
  std::string direction;
  PC_JSONX_FIELDS(frdGetApplyResultParam, PC_JX(nodeId), PC_JX(pageSize), PC_JX(cursor), PC_JX(direction))
};

struct frdRemoveRelationParam {
  std::string nodeId;
  std::string accountFriendId;
  bool joinBlackList = false;
  PC_JSONX_FIELDS(frdRemoveRelationParam, PC_JX(nodeId), PC_JX(accountFriendId), PC_JX(joinBlackList))
};

struct frdSetAddVerifyParam {
  std::string nodeId;
  bool friendAddVerify = false;
  PC_JSONX_FIELDS(frdSetAddVerifyParam, PC_JX(nodeId), PC_JX(friendAddVerify))
};

struct frdUpdateRemarkParam {
  std::string nodeId;
  std::string accountFriendId;
  std::string remark;
  PC_JSONX_FIELDS(frdUpdateRemarkParam, PC_JX(nodeId), PC_JX(accountFriendId), PC_JX(remark))
};

}  // namespace pc::api_impl::friends
