// A development node set up from a small JSON file: node id, accounts, conversations with their
// messages, conversation details, pushes for the first long connection and the answers to sends.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "compat/vymodel/conversation.h"
#include "tools/devnode/push_plan.h"
#include "tools/jsonx/jsonx.h"

namespace pc::devnode {

class DevNode;

// An account; one with an e-mail and a password can sign in with them (the account id is
// `accountId`, else `userId`).
struct ScenarioAccount {
  std::string userId{};
  std::string accessToken{};
  std::string refreshToken{};
  std::string email{};
  std::string password{};
  std::string accountId{};
  std::string nickname{};
  PC_JSONX_FIELDS(ScenarioAccount, PC_JX(userId), PC_JX(accessToken), PC_JX(refreshToken), PC_JX(email),
                  PC_JX(password), PC_JX(accountId), PC_JX(nickname))
};

// A peer the node plays: a single-chat send to `userId` is answered, then the peer's `reply` is
// pushed after `replyDelayMs`, encrypted with `hashShare` (default: the hash share of the
// conversation's detail record in this scenario).
struct ScenarioPeer {
  std::string userId{};
  std::string nickname{};
  std::string hashShare{};
  std::string reply{};
  int64_t replyDelayMs = 300;
  bool echoSend = true;  // the sent message is pushed back to its sender with its sequence
  PC_JSONX_FIELDS(ScenarioPeer, PC_JX(userId), PC_JX(nickname), PC_JX(hashShare), PC_JX(reply), PC_JX(replyDelayMs),
                  PC_JX(echoSend))
};

struct ScenarioConversation {
  std::string spaceId{};
  std::string convId{};
  int32_t convType = 100;
  std::vector<MsgPlan> messages{};  // filed in the node's message log (convId and type filled in)
  PC_JSONX_FIELDS(ScenarioConversation, PC_JX(spaceId), PC_JX(convId), PC_JX(convType), PC_JX(messages))
};

struct ScenarioDetail {
  vymodel::ConvVO conv{};
  std::string mode = "record";  // "record", "error", "null", "otherConvId", "typeZero"
  int64_t errCode = 0;
  std::string errMsg{};
  int64_t delayMs = 0;
  PC_JSONX_FIELDS(ScenarioDetail, PC_JX(conv), PC_JX(mode), PC_JX(errCode), PC_JX(errMsg), PC_JX(delayMs))
};

struct ScenarioPush {
  int64_t delayMs = 0;  // after the first long connection opened
  PushPlan push{};
  PC_JSONX_FIELDS(ScenarioPush, PC_JX(delayMs), PC_JX(push))
};

struct ScenarioReply {
  int64_t delayMs = 0;
  bool never = false;
  bool drop = false;
  int64_t errCode = 0;
  std::string errMsg{};
  int32_t copies = 1;
  PC_JSONX_FIELDS(ScenarioReply, PC_JX(delayMs), PC_JX(never), PC_JX(drop), PC_JX(errCode), PC_JX(errMsg),
                  PC_JX(copies))
};

// A failing route of the node's conversation routes (ConversationRoutes::Paths()): the platform
// code and message, or, when `httpStatus` is set, that HTTP status.
struct ScenarioRouteFailure {
  std::string path{};
  int32_t code = 0;
  std::string message = "refused";
  int32_t httpStatus = 0;
  PC_JSONX_FIELDS(ScenarioRouteFailure, PC_JX(path), PC_JX(code), PC_JX(message), PC_JX(httpStatus))
};

struct Scenario {
  std::string nodeId{};
  std::vector<ScenarioAccount> accounts{};  // the first one's token pair is the node's current pair
  bool requireWssToken = false;
  std::vector<ScenarioConversation> conversations{};
  std::vector<ScenarioDetail> details{};
  std::vector<ScenarioPush> pushes{};
  std::vector<ScenarioReply> sendReplies{};  // answers to the next sends, in order
  std::vector<ScenarioPeer> peers{};
  // The paged conversation pull's lists, as PullListRoutes::Load reads them.
  nlohmann::json pullList = nlohmann::json::array();
  std::vector<ScenarioRouteFailure> conversationRouteFailures{};
  // The joined-space records by id and their modes, as JoinedSpaceRoutes::Load reads them.
  nlohmann::json joinedSpaces{};
  // The custom folder settings of the spaces, as ConvFolderRoutes::Load reads them.
  nlohmann::json convFolders{};
  PC_JSONX_FIELDS(Scenario, PC_JX(nodeId), PC_JX(accounts), PC_JX(requireWssToken), PC_JX(conversations),
                  PC_JX(details), PC_JX(pushes), PC_JX(sendReplies), PC_JX(peers), PC_JX(pullList, jsonx::kOpt),
                  PC_JX(conversationRouteFailures), PC_JX(joinedSpaces, jsonx::kOpt),
                  PC_JX(convFolders, jsonx::kOpt))
};

std::expected<Scenario, std::string> ParseScenario(std::string_view text);
std::expected<Scenario, std::string> LoadScenario(const std::string& path);

// Everything but the pushes, on a started node: the node id (also served by node search with the
// node's addresses), details, messages, the accounts' sign-in and tokens, the sends' answers and
// the peers, the failing conversation routes. An error names the part that does not fit.
std::expected<void, std::string> ApplyScenario(DevNode& node, const Scenario& scenario);
// Schedules the pushes on the newest open long connection; false when none is open.
bool SchedulePushes(DevNode& node, const Scenario& scenario);

}  // namespace pc::devnode
