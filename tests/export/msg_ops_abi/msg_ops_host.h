// What the read-receipt and message-operation tests through the loaded library share: calls, the
// node's single chats and groups, pushed messages waited for in the account's store, the node's
// requests per route and frame, and the read-receipt events.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../msg_send_abi/send_host.h"
#include "node_group.h"
#include "signed_in_suite.h"
#include "stored_conversation.h"

namespace pc::hostsim::msg_ops_abi {

using nlohmann::json;

inline constexpr const char* kRevokeRoute = "/platform/space/msg/revoke_msg";
inline constexpr const char* kDeleteRoute = "/platform/space/msg/delete_msgs";
inline constexpr int64_t kBaseTime = 1'700'000'000'000;
inline constexpr const char* kClearRoute = "/platform/space/msg/clear_conversation_msg";

template <class Suite>
class MsgOpsHost : public SignedInSuite<Suite> {
 protected:
  using SignedInSuite<Suite>::host;

  struct Answer {
    int64_t code = -1;
    std::string message;
    json data;
    std::string text;
  };
  static Answer Call(const std::string& op, const json& params) {
    auto r = host->lib().CallAsync(op, params.dump().c_str(), host->Ctx("t-" + op).c_str());
    Answer a;
    if (r.envelopes.size() != 1) return a;
    const Envelope& e = r.envelopes.front();
    a.code = e.code();
    a.message = e.message();
    a.data = json::parse(e.data(), nullptr, false);
    a.text = e.text;
    return a;
  }

  // A text of the conversation as the node pushes it; stored by the account before it returns. The
  // node knows a single chat's detail (a group's is set by the test).
  static void Push(devnode::MsgPlan m) {
    if (m.convType == 100) send_abi::Detail(*host, 100, m.convId);
    static int pushes = 0;
    if (m.content.text.empty() && m.contentType == 101) m.content = jsonx::Raw{json{{"text", "text " + m.clientMsgID}}.dump()};
    const std::string id = m.clientMsgID;
    const int32_t type = m.convType;
    const std::string conv = m.convId;
    devnode::PushPlan p;
    p.spaceId = "main";
    p.operationID = "op-push-" + std::to_string(++pushes);
    p.msgs = {std::move(m)};
    ASSERT_TRUE(host->node().wss().Push(p));
    ASSERT_TRUE(SignedInHost::WaitUntil([&] {
      return send_abi::Stored(*host, type, id).has_value() && ReadStoredConversation(*host, type, conv).has_value();
    })) << id;
  }
  // A single-chat text from the peer, or from the account to the peer.
  static devnode::MsgPlan Single(const std::string& peer, const std::string& id, bool own) {
    devnode::MsgPlan m;
    m.convId = peer;
    m.clientMsgID = id;
    m.sendID = own ? Suite::kAccount : peer;
    m.recvID = own ? peer : Suite::kAccount;
    return m;
  }
  static devnode::MsgPlan GroupText(const std::string& group, const std::string& id, const std::string& sender) {
    devnode::MsgPlan m;
    m.convId = group;
    m.convType = 101;
    m.clientMsgID = id;
    m.sendID = sender;
    return m;
  }

  // Single chat `peer` at the node with messages 1..count; `own` picks the account's, `ex` the
  // extension each carries.
  static void NodeChat(const std::string& peer, int64_t count, const std::function<bool(int64_t)>& own,
                       const std::function<std::string(int64_t)>& ex) {
    for (int64_t s = 1; s <= count; ++s) {
      protocol::sdkws::MsgData m;
      m.ClientMsgID = peer + "-m" + std::to_string(s);
      m.ServerMsgID = "srv-" + m.ClientMsgID;
      m.TSeq = s;
      m.UiSeq = s;
      m.SendTime = kBaseTime + s * 1000;
      m.CreateTime = m.SendTime;
      m.SessionType = 100;
      m.SendID = own(s) ? Suite::kAccount : peer;
      m.RecvID = own(s) ? peer : Suite::kAccount;
      m.MsgFrom = 100;
      m.ContentType = 101;
      m.Content = json{{"content", "text " + std::to_string(s)}}.dump();
      m.Status = 2;
      m.Ex = ex(s);
      host->node().messaging().messages().Append(devnode::MakeConvKey("main", 100, peer), m);
    }
    vymodel::ConvVO detail;
    detail.spaceId = "main";
    detail.convType = 100;
    detail.convId = peer;
    detail.maxTSeq = count;
    detail.maxUiSeq = count;
    detail.lastMsgSendTime = kBaseTime + count * 1000;
    host->node().messaging().details().Set(detail);
  }
  // seq -> peerRead of an older-page answer.
  static std::map<int64_t, int> OlderPage(const std::string& peer, int64_t lastSeq, int count) {
    auto a = Call("MsgGetOrderOldMsgList", {{"nodeId", "n1"}, {"spaceId", "main"}, {"convId", peer},
                                            {"convType", 100}, {"lastSeq", lastSeq}, {"count", count}});
    EXPECT_EQ(a.code, 0) << a.text;
    std::map<int64_t, int> out;
    if (!a.data.is_object()) return out;
    for (const auto& m : a.data.value("msgs", json::array())) out[m.value("tSeq", int64_t{0})] = m.value("peerRead", 0);
    return out;
  }

  // MsgSend of a text; the id once the node has answered the send (status 2).
  static void SendText(const std::string& peer, const std::string& id, const std::string& text) {
    const json msg = {{"msgId", id},       {"nodeId", "n1"}, {"spaceId", "main"}, {"convId", peer},
                      {"convType", 100},   {"elemType", 1},  {"textElem", {{"text", text}}}};
    auto sent = send_abi::Send(*host, msg);
    ASSERT_EQ(sent.code(), 0) << sent.text;
    ASSERT_TRUE(send_abi::WaitChanged(*host, id, 2).has_value()) << id;
  }

  // The node pushes the account's own sent message back under the sequence it filed it with, as it
  // does toward every device of the sender: the stored copy gets its server sequence.
  static void EchoSent(const std::string& peer, const std::string& id) {
    int64_t seq = 0;
    for (const auto& m : host->node().messaging().messages().Messages(devnode::MakeConvKey("main", 100, peer))) {
      if (m.ClientMsgID == id) seq = m.TSeq;
    }
    ASSERT_GT(seq, 0) << id;
    devnode::MsgPlan m = Single(peer, id, true);
    m.seq = seq;
    m.content = jsonx::Raw{json{{"text", "echo " + id}}.dump()};
    devnode::PushPlan p;
    p.spaceId = "main";
    p.operationID = "op-echo-" + id;
    p.msgs = {m};
    p.store = false;
    ASSERT_TRUE(host->node().wss().Push(p));
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return GetLocal(100, peer, id).value("tSeq", int64_t{0}) == seq; })) << id;
  }

  static json GetLocal(int32_t convType, const std::string& convId, const std::string& msgId) {
    auto a = Call("MsgGetLocal", {{"spaceId", "main"}, {"convId", convId}, {"convType", convType}, {"msgId", msgId}});
    EXPECT_EQ(a.code, 0) << a.text;
    return a.data;
  }

  // The bodies the messaging service received on `path`, in order.
  static std::vector<json> Posts(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : host->node().messaging().log().Snapshot()) {
      if (r.path == path) out.push_back(json::parse(r.body, nullptr, false));
    }
    return out;
  }
  static size_t Frames(int64_t reqId) {
    size_t n = 0;
    for (const auto& f : host->node().wss().log().Frames()) n += f.req && f.req->ReqIdentifier == reqId ? 1 : 0;
    return n;
  }

  // The items of every read-receipt event so far.
  static std::vector<json> Receipts() {
    std::vector<json> out;
    for (const auto& e : host->Events("OnMessageReadReceiptReceived")) {
      auto payload = json::parse(e.data(), nullptr, false);
      if (!payload.is_object() || !payload["list"].is_array()) continue;
      for (const auto& item : payload["list"]) out.push_back(item);
    }
    return out;
  }
  static std::optional<json> WaitReceipt(const std::string& msgId, int peerRead) {
    std::optional<json> found;
    SignedInHost::WaitUntil([&] {
      for (const auto& item : Receipts()) {
        if (item.value("msgId", "") == msgId && item.value("peerRead", 0) == peerRead) {
          found = item;
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

}  // namespace pc::hostsim::msg_ops_abi
