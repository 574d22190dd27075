// Peers the development node plays: when a client sends a single-chat message to a peer, the node
// answers the send as usual, pushes the filed copy (with its sequence) back to the sender as a
// server syncs a sender's own message, and then, after the peer's delay, pushes the peer's text
// reply on the newest long connection, encrypted with the conversation's hash share and filed with
// the conversation's next sequence.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/sdkws/sdkws.h"
#include "tools/devnode/wss_answers.h"

namespace pc::devnode {

class WssListener;

struct Peer {
  std::string userId;            // the peer's account id: the single chat's id from the sender's view
  std::string nickname;          // the reply's sender nickname
  std::string hashShare;         // the conversation's hash share, which encrypts the reply
  std::string replyText;         // empty: the peer never replies
  std::chrono::milliseconds replyDelay{300};  // after the send's answer
  bool echoToSender = true;      // the sent message comes back to the sender with its sequence
};

// One reply the node scheduled; it goes out as a 2001 frame once the delay has passed (the
// listener's log shows it as a FrameOut of that identifier).
struct PeerReply {
  std::string peerId;
  std::string toUserId;       // the sender of the message answered
  std::string answeredClientMsgID;
  std::string text;
};

class PeerReplies {
 public:
  explicit PeerReplies(WssListener& wss);

  // Adds (or replaces, by user id) a peer; the first peer installs the node's send handler.
  void Add(Peer peer);
  std::vector<Peer> Peers() const;

  // Replies scheduled so far, in order.
  std::vector<PeerReply> Replies() const;
  // Blocks until `n` replies in all have been scheduled; false after `guard` of real time.
  bool WaitReplies(size_t n, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;

 private:
  Reply OnSend(const interaction::GeneralWsReq& req, const AnswerStep& step);
  void EchoToSender(const protocol::sdkws::MsgData& sent, const std::string& space, const std::string& peerId,
                    std::chrono::milliseconds after);

  WssListener& wss_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Peer> peers_;
  std::vector<PeerReply> replies_;
  bool installed_ = false;
};

}  // namespace pc::devnode
