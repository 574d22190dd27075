// A host signed in once for the suite, with the steps the conversation-call tests share: calls
// through the exports, conversations the node knows but the account has not stored, pushed texts,
// what reached the node's routes and the folder events of one conversation.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "signed_in_suite.h"
#include "stored_conversation.h"

namespace pc::hostsim {

template <class Suite>
class ConvOpsHost : public SignedInSuite<Suite> {
 protected:
  using json = nlohmann::json;
  using SignedInSuite<Suite>::host;

  // The messaging service's routes of the engine's settings, server clear and read reports.
  static constexpr const char* kEngineSet = "/platform/space/conversation/set";
  static constexpr const char* kServerClear = "/platform/space/msg/clear_conversation_msg";
  static constexpr const char* kConvRead = "/platform/space/msg/conversationRead";

  static Envelope Call(const std::string& op, const json& params) {
    auto r = host->lib().CallAsync(op, params.dump().c_str(), host->Ctx("t-" + op).c_str());
    return r.only();
  }
  static json Data(const Envelope& e) { return json::parse(e.data(), nullptr, false); }
  static json Key(int32_t type, const std::string& id, const std::string& space = "main") {
    json k{{"nodeId", "host-node"}, {"convType", type}, {"convId", id}};
    if (!space.empty()) k["spaceId"] = space;
    return k;
  }

  // The node's record of a conversation the account has not stored yet.
  static void Known(int32_t type, const std::string& id, const std::function<void(vymodel::ConvVO&)>& more = {}) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = type;
    vo.convId = id;
    vo.showName = "Name " + id;
    if (more) more(vo);
    host->node().messaging().details().Set(vo);
  }
  // A peer's text in a single chat; waits until the row is stored.
  static void PushText(const std::string& peer, const std::string& text) {
    static int pushes = 0;
    devnode::MsgPlan m;
    m.convId = peer;
    m.recvID = Suite::kAccount;
    m.content = jsonx::Raw{json{{"text", text}}.dump()};
    devnode::PushPlan p;
    p.spaceId = "main";
    p.operationID = "op-" + peer + "-" + std::to_string(++pushes);
    p.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(p));
  }
  // A stored single chat with one unread text, its "all" item seen by the host.
  static void StoredChat(const std::string& peer, const std::function<void(vymodel::ConvVO&)>& more = {}) {
    Known(100, peer, more);
    PushText(peer, "hello " + peer);
    ASSERT_TRUE(WaitForItem(peer, [](const json&) { return true; })) << peer;
  }

  static std::optional<StoredConversation> Stored(int32_t type, const std::string& id) {
    return ReadStoredConversation(*host, type, id);
  }

  // The bodies the node's messaging service received on `path` that name `convId`.
  static std::vector<json> EngineBodies(const std::string& path, const std::string& convId) {
    std::vector<json> out;
    for (const auto& r : host->node().messaging().log().Snapshot()) {
      if (r.path != path) continue;
      auto body = json::parse(r.body, nullptr, false);
      if (body.is_object() && body.dump().find("\"" + convId + "\"") != std::string::npos) out.push_back(body);
    }
    return out;
  }
  // The bodies the node's platform conversation route received for `convId`.
  static std::vector<json> PlatformBodies(const std::string& path, const std::string& convId) {
    std::vector<json> out;
    for (const auto& b : host->node().conversations().Bodies(path)) {
      if (b.is_object() && b.value("convId", "") == convId) out.push_back(b);
    }
    return out;
  }

  // The "all" items of `convId` in the folder change events so far.
  static std::vector<json> Items(const std::string& convId, const char* event = "OnFolderConvListChanged") {
    std::vector<json> out;
    for (const auto& e : host->Events(event)) {
      const json payload = Data(e);
      if (!payload.is_object() || payload.value("folderId", "") != "all") continue;
      for (const auto& item : payload.value("convList", json::array())) {
        if (item.value("convId", "") == convId) out.push_back(item);
      }
    }
    return out;
  }
  // Waits for an "all" item of `convId`, after the first `after` of them, for which `match` holds.
  static std::optional<json> WaitForItem(const std::string& convId, const std::function<bool(const json&)>& match,
                                         size_t after = 0, const char* event = "OnFolderConvListChanged") {
    std::optional<json> found;
    SignedInHost::WaitUntil([&] {
      const auto items = Items(convId, event);
      for (size_t i = after; i < items.size(); ++i) {
        if (match(items[i])) {
          found = items[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

}  // namespace pc::hostsim
