#include "tools/devnode/peer_replies.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tools/devnode/wss_listener.h"

namespace pc::devnode {
namespace {

constexpr int32_t kSingleChat = 100;

}  // namespace

PeerReplies::PeerReplies(WssListener& wss) : wss_(wss) {}

void PeerReplies::Add(PeerSpec peer) {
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

std::vector<PeerSpec> PeerReplies::Peers() const {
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

// Runs on the listener's thread: the answer is the node's usual one; a reply is only scheduled
// for a send the node accepted.
Reply PeerReplies::OnSend(const interaction::GeneralWsReq& req, const AnswerStep& step) {
  Reply answer = wss_.answers().SendMsg(req, step);
  if (answer.errCode != 0 || step.errCode != 0) return answer;
  protocol::sdkws::MsgData sent;
  if (protocol::Unmarshal(req.Data, sent) || sent.SessionType != kSingleChat) return answer;
  PeerSpec peer;
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(peers_.begin(), peers_.end(), [&](const PeerSpec& p) { return p.userId == sent.RecvID; });
    if (it == peers_.end() || it->replyText.empty()) return answer;
    peer = *it;
  }
  MsgSpec msg;
  msg.convId = peer.userId;
  msg.convType = kSingleChat;
  msg.sendID = peer.userId;
  msg.recvID = sent.SendID;
  msg.senderNickname = peer.nickname;
  msg.content.text = nlohmann::json{{"text", peer.replyText}}.dump();
  msg.encrypt = true;
  msg.hashShare = peer.hashShare;
  PushSpec push;
  push.spaceId = !req.SpaceId.empty() ? req.SpaceId : !sent.SpaceId.empty() ? sent.SpaceId : "main";
  push.operationID = "peer-reply-" + sent.ClientMsgID;
  push.msgs.push_back(std::move(msg));
  if (!wss_.PushLater(push, step.delay + peer.replyDelay)) return answer;
  {
    std::lock_guard lk(mu_);
    replies_.push_back({peer.userId, sent.SendID, sent.ClientMsgID, peer.replyText});
  }
  cv_.notify_all();
  return answer;
}

}  // namespace pc::devnode
