/*
 * Turns scenario JSON into calls on a node's services. A scenario is parsed first, then applied to
 * the node, and its pushes are scheduled in a separate step because they need an open long
 * connection. Errors travel back as text starting with "scenario", and applying stops at the first
 * one, with the steps before it left in effect.
 */
#include "tools/devnode/scenario.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "tools/devnode/dev_node.h"

namespace pc::devnode {
namespace {

// Adds the peers one by one, so an entry without a userId stops the loop after the earlier peers
// were added.
std::expected<void, std::string> ApplyPeers(DevNode& node, const Scenario& scenario) {
  for (const auto& p : scenario.peers) {
    if (p.userId.empty()) return std::unexpected(std::string("scenario: a peer needs a userId"));
    Peer peer{p.userId, p.nickname, p.hashShare, p.reply, std::chrono::milliseconds(p.replyDelayMs), p.echoSend};
    // A peer without its own hash share borrows it from a type 100 detail whose convId is the
    // peer's userId. The loop does not stop at a match, so the last matching detail wins; with no
    // match the share stays empty.
    if (peer.hashShare.empty()) {
      for (const auto& d : scenario.details) {
        if (d.conv.convId == p.userId && d.conv.convType == 100) peer.hashShare = d.conv.hashShare;
      }
    }
    node.peers().Add(std::move(peer));
  }
  return {};
}

// Checks each path against the known conversation routes first, so a misspelt path is reported
// instead of setting up a failure on a route that does not exist.
std::expected<void, std::string> ApplyRouteFailures(DevNode& node, const Scenario& scenario) {
  const auto& paths = ConversationRoutes::Paths();
  for (const auto& f : scenario.conversationRouteFailures) {
    if (std::find(paths.begin(), paths.end(), f.path) == paths.end()) {
      return std::unexpected("scenario: no conversation route \"" + f.path + "\"");
    }
    // A nonzero HTTP status takes precedence, and the entry's code and message are then ignored.
    if (f.httpStatus != 0) {
      node.conversations().FailHttp(f.path, f.httpStatus);
    } else {
      node.conversations().Fail(f.path, f.code, f.message);
    }
  }
  return {};
}

}  // namespace

// Fields start from the defaults of Scenario, and a read error is returned as text with the
// "scenario: " prefix.
std::expected<Scenario, std::string> ParseScenario(std::string_view text) {
  Scenario s;
  if (errs::Error err = jsonx::Read(text, s)) return std::unexpected("scenario: " + errs::Text(err));
  return s;
}

std::expected<Scenario, std::string> LoadScenario(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return std::unexpected("scenario file cannot be read: " + path);
  return ParseScenario(*text);
}

// The order decides which error is reported when several parts are wrong: details come first, then
// messages, accounts, peers, route failures, lists, spaces and folders.
std::expected<void, std::string> ApplyScenario(DevNode& node, const Scenario& scenario) {
  // The accepted spellings of a detail's mode; the match is exact and case-sensitive, and anything
  // else is an error.
  static const std::map<std::string, DetailAnswer::Mode> kModes = {{"record", DetailAnswer::Mode::Record},
                                                                   {"error", DetailAnswer::Mode::Error},
                                                                   {"null", DetailAnswer::Mode::NullData},
                                                                   {"otherConvId", DetailAnswer::Mode::OtherConvId},
                                                                   {"typeZero", DetailAnswer::Mode::TypeZero}};
  for (const auto& d : scenario.details) {
    auto mode = kModes.find(d.mode);
    if (mode == kModes.end()) return std::unexpected("scenario: unknown detail mode \"" + d.mode + "\"");
    node.messaging().details().Set(d.conv, {.mode = mode->second,
                                            .errCode = d.errCode,
                                            .errMsg = d.errMsg,
                                            .delay = std::chrono::milliseconds(d.delayMs)});
  }
  for (const auto& c : scenario.conversations) {
    // Taken by value because the scenario is const and the conversation's id and type are written
    // over whatever the message carried.
    for (MsgPlan m : c.messages) {
      m.convId = c.convId;
      m.convType = c.convType;
      if (auto built = BuildMsg(m, c.spaceId, node.messaging().messages(), true); !built) {
        return std::unexpected("scenario: conversation " + c.convId + ": " + built.error());
      }
    }
  }
  if (!scenario.accounts.empty()) {
    node.auth().SetTokens(scenario.accounts.front().accessToken, scenario.accounts.front().refreshToken);
  }
  std::vector<AuthAccount> sign_ins;
  for (const auto& a : scenario.accounts) {
    // An account without an e-mail cannot sign in, but as the first entry it still supplied the
    // token pair above.
    if (a.email.empty()) continue;
    // For example, userId "u1" with an empty accountId signs in as "u1"; with accountId "a1" it
    // signs in as "a1".
    const std::string id = a.accountId.empty() ? a.userId : a.accountId;
    if (id.empty() || a.password.empty()) {
      return std::unexpected("scenario: account " + a.email + " needs an accountId and a password");
    }
    sign_ins.push_back({a.email, a.password, id, a.nickname});
  }
  if (!sign_ins.empty()) node.auth().SetAccounts(std::move(sign_ins));
  if (auto peers = ApplyPeers(node, scenario); !peers) return peers;
  if (auto failures = ApplyRouteFailures(node, scenario); !failures) return failures;
  // These Load calls report failure as a nonempty text, the reverse of the expected-style results
  // above.
  if (auto lists = node.pullLists().Load(scenario.pullList); !lists.empty()) return std::unexpected("scenario: " + lists);
  if (auto err = node.joined_spaces().Load(scenario.joinedSpaces); !err.empty()) return std::unexpected("scenario: " + err);
  if (auto err = node.convFolders().Load(scenario.convFolders); !err.empty()) return std::unexpected("scenario: " + err);
  // Skipped when the id is empty or already the node's own, since no further record is needed
  // then.
  if (!scenario.nodeId.empty() && scenario.nodeId != node.options().node_id) {
    // Starts from the node's default record and replaces only the id, so the other fields stay as
    // the node describes itself.
    auto record = nlohmann::json::parse(node.DefaultNodeJson());
    record["nodeId"] = scenario.nodeId;
    node.discovery_service().SetNode(scenario.nodeId, record.dump());
  }
  node.RequireWssToken(scenario.requireWssToken);
  std::vector<AnswerStep> replies;
  for (const auto& r : scenario.sendReplies) {
    AnswerStep step;
    step.delay = std::chrono::milliseconds(r.delayMs);
    step.never = r.never;
    step.drop = r.drop;
    step.errCode = r.errCode;
    step.errMsg = r.errMsg;
    step.copies = r.copies;
    replies.push_back(std::move(step));
  }
  // Called even without replies, in which case an empty script is handed over.
  node.wss().answers().Script(interaction::ReqIdSendMsg, std::move(replies));
  return {};
}

// Stops at the first push that cannot be scheduled; those before it stay scheduled. With no pushes
// it returns true without asking for a connection.
bool SchedulePushes(DevNode& node, const Scenario& scenario) {
  for (const auto& p : scenario.pushes) {
    if (!node.wss().PushLater(p.push, std::chrono::milliseconds(p.delayMs))) return false;
  }
  return true;
}

}  // namespace pc::devnode
