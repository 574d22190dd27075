/*
 * Plays scripted peers behind the node's send handler. The first Add hooks in OnSend, which
 * returns the node's usual answer and, for an accepted single chat to a known peer, also schedules
 * an echo to the sender and an encrypted reply. mu_ guards the peers and the reply list and is
 * released before calls into the listener. Waiters wake when a reply is scheduled, not when it
 * goes out.
 */
#include "tools/devnode/peer_replies.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tools/devnode/wss_listener.h"

namespace pc::devnode {
namespace {

constexpr int32_t kSingleChat = 100;
// A typing signal is neither echoed nor answered.
constexpr int32_t kPeerTypingContentType = 113;

}  // namespace

PeerReplies::PeerReplies(WssListener& wss) : wss_(wss) {}

void PeerReplies::Add(Peer peer) {
  // Decided under the lock and acted on after it, so of two racing Add calls just one installs the
  // handler.
  bool install = false;
  {
    std::lock_guard lk(mu_);
    bool replaced = false;
    for (auto& p : peers_) {
      if (p.userId == peer.userId) {
        p = peer;
        replaced = true;
      }
    }
    if (!replaced) peers_.push_back(std::move(peer));
    install = !installed_;
    installed_ = true;
  }
  if (install) {
    wss_.answers().SetHandler(interaction::ReqIdSendMsg, [this](const interaction::GeneralWsReq& req,
                                                                const AnswerStep& step) { return OnSend(req, step); });
  }
}

std::vector<Peer> PeerReplies::Peers() const {
  std::lock_guard lk(mu_);
  return peers_;
}

std::vector<PeerReply> PeerReplies::Replies() const {
  std::lock_guard lk(mu_);
  return replies_;
}

bool PeerReplies::WaitReplies(size_t n, std::chrono::milliseconds guard) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, guard, [&] { return replies_.size() >= n; });
}

// The filed copy of the message, found by its client id, as a 2001 right after the send's answer.
void PeerReplies::EchoToSender(const protocol::sdkws::MsgData& sent, const std::string& space,
                               const std::string& peerId, std::chrono::milliseconds after) {
  const auto filed = wss_.messages().Messages(SenderConvKey(sent, space));
  // Searched from the back, so the last copy filed under this client id wins. With none there is
  // no echo, but the reply still follows.
  auto it = std::find_if(filed.rbegin(), filed.rend(),
                         [&](const protocol::sdkws::MsgData& m) { return m.ClientMsgID == sent.ClientMsgID; });
  if (it == filed.rend()) return;
  protocol::sdkws::PushMessages push;
  auto& pulled = push.Msgs[peerId];
  pulled.Msgs.emplace().push_back(*it);
  auto bytes = protocol::Marshal(push);
  if (!bytes) return;
  interaction::GeneralWsResp resp;
  resp.ReqIdentifier = interaction::ReqIdPushMsg;
  resp.OperationID = "peer-echo-" + sent.ClientMsgID;
  resp.SpaceId = space;
  resp.Data = std::move(*bytes);
  wss_.SendEnvelopeLater(resp, after);
}

// Runs on the listener's thread: the answer is the node's usual one; a reply is only scheduled
// for a send the node accepted.
Reply PeerReplies::OnSend(const interaction::GeneralWsReq& req, const AnswerStep& step) {
  Reply answer = wss_.answers().SendMsg(req, step);
  if (answer.errCode != 0 || step.errCode != 0) return answer;
  protocol::sdkws::MsgData sent;
  // Unmarshal's result is true on failure, so an undecodable message keeps its usual answer and
  // starts nothing.
  if (protocol::Unmarshal(req.Data, sent) || sent.SessionType != kSingleChat) return answer;
  if (sent.ContentType == kPeerTypingContentType) return answer;
  Peer peer;
  {
    // The peer is copied so that the later calls run without mu_. An empty replyText ends here,
    // before the echo, even when echoToSender is set.
    std::lock_guard lk(mu_);
    auto it = std::find_if(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.userId == sent.RecvID; });
    if (it == peers_.end() || it->replyText.empty()) return answer;
    peer = *it;
  }
  // The frame's space wins over the message's: "" and "s2" give "s2", two empty ones give "main".
  const std::string space = !req.SpaceId.empty() ? req.SpaceId : !sent.SpaceId.empty() ? sent.SpaceId : "main";
  if (peer.echoToSender) EchoToSender(sent, space, peer.userId, step.delay);
  MsgPlan msg;
  msg.convId = peer.userId;
  msg.convType = kSingleChat;
  msg.sendID = peer.userId;
  msg.recvID = sent.SendID;
  msg.senderNickname = peer.nickname;
  msg.content.text = nlohmann::json{{"text", peer.replyText}}.dump();
  msg.encrypt = true;
  msg.hashShare = peer.hashShare;
  PushPlan push;
  push.spaceId = space;
  push.operationID = "peer-reply-" + sent.ClientMsgID;
  push.msgs.push_back(std::move(msg));
  // With a step delay of 200 ms and the default replyDelay the echo is due after 200 ms and the
  // reply after 500. A push that is turned down is not recorded, so WaitReplies doesn't count it.
  if (!wss_.PushLater(push, step.delay + peer.replyDelay)) return answer;
  {
    std::lock_guard lk(mu_);
    replies_.push_back({peer.userId, sent.SendID, sent.ClientMsgID, peer.replyText});
  }
  cv_.notify_all();
  return answer;
}

}  // namespace pc::devnode
