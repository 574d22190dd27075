// Nodes, accounts and sign-in records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/ids.h"

namespace pc::vymodel {

// Wraps a single text so that each list entry in ServNetPod is an object with an adr key, not a
// bare string.
struct PodNode {
  std::string adr;
  PC_JSONX_FIELDS(PodNode, PC_JX(adr, jsonx::kOpt))
};

struct ServNetPod {
  std::vector<PodNode> platform;
  std::vector<PodNode> realtime;
  PC_JSONX_FIELDS(ServNetPod, PC_JX(platform, jsonx::kOpt), PC_JX(realtime, jsonx::kOpt))
};

struct LatestLoginInfo {
  std::string nodeId;
  std::string email;
  std::string password;
  // The default 0 lies outside the range 1 to 3 that IsValid accepts, so a record without a
  // sign-in type is never valid. loggedIn plays no part in that test.
  int32_t loginType = 0;
  bool loggedIn = false;
  // Node, e-mail and password present and a sign-in type of 1, 2 or 3.
  bool IsValid() const;
  PC_JSONX_FIELDS(LatestLoginInfo, PC_JX(nodeId, jsonx::kOpt), PC_JX(email, jsonx::kOpt),
                  PC_JX(password, jsonx::kOpt), PC_JX(loginType, jsonx::kOpt), PC_JX(loggedIn, jsonx::kOpt))
};

struct Node {
  std::string nodeId;
  int32_t status = 0;
  std::string platformApiAddr;
  std::string imApiAddr;
  std::string imWsAddr;
  // Optional, so a node without network information differs from one whose two lists are empty.
  std::optional<ServNetPod> netInfo;
  std::vector<LatestLoginInfo> recentLoginedAccounts;
  PC_JSONX_FIELDS(Node, PC_JX(nodeId), PC_JX(status), PC_JX(platformApiAddr, jsonx::kOpt),
                  PC_JX(imApiAddr, jsonx::kOpt), PC_JX(imWsAddr, jsonx::kOpt), PC_JX(netInfo, jsonx::kOpt),
                  PC_JX(recentLoginedAccounts, jsonx::kOpt))
};

struct LoginUser {
  std::string accountId;
  std::string accountNo;
  std::string userEmail;
  std::string nickname;
  AvatarRef avatar;
  PC_JSONX_FIELDS(LoginUser, PC_JX(accountId), PC_JX(accountNo), PC_JX(userEmail, jsonx::kOpt),
                  PC_JX(nickname, jsonx::kOpt), PC_JX(avatar))
};

// One item of the host's list of signed-in nodes: node and account keys at the top level.
struct LoginedNode {
  std::optional<Node> node;
  std::optional<LoginUser> user;
  bool selected = false;
  int32_t unreadCount = 0;
  // Both embedded records share one JSON object with selected and unreadCount. A new field in Node
  // or LoginUser must therefore not reuse a key of the other or of this record, or the two would
  // collide.
  PC_JSONX_FIELDS(LoginedNode, PC_JX_EMBED(node), PC_JX_EMBED(user), PC_JX(selected), PC_JX(unreadCount))
};

}  // namespace pc::vymodel
