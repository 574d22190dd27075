// Wire messages for the inbound storage tests: plain messages of a single chat and self-commands.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "protocol/sdkws/sdkws.h"

namespace pc::conversation_msg::testing {

// A plain text message of the single chat between u1 and `peer`, sent by `sender`.
inline protocol::sdkws::MsgData Wire(std::string id, int64_t seq, std::string sender = "u2",
                                     std::string peer = "u2", int32_t status = 2) {
  protocol::sdkws::MsgData m;
  m.ClientMsgID = std::move(id);
  m.TSeq = seq;
  m.UiSeq = seq;
  m.SendTime = 1000 + seq;
  m.SessionType = 100;
  m.SendID = sender;
  m.RecvID = sender == "u1" ? peer : "u1";
  m.MsgFrom = 100;
  m.ContentType = 101;
  m.Content = std::string(R"({"content":"text )") + std::to_string(seq) + "\"}";
  m.Status = status;
  return m;
}

// A self-command of the command conversation: `op` on message `target` of the chat with `peer`.
inline protocol::sdkws::MsgData SelfCmd(int64_t seq, std::string target, std::string op, std::string peer = "u2",
                                        std::string space = "s1") {
  protocol::sdkws::MsgData m;
  m.ClientMsgID = "cmd-" + std::to_string(seq);
  m.TSeq = seq;
  m.UiSeq = seq;
  m.SendTime = 5000 + seq;
  m.SessionType = 999;
  m.SendID = "u1";
  m.RecvID = "u1";
  m.MsgFrom = 100;
  m.ContentType = 110;
  nlohmann::json payload = {{"spaceId", space}, {"convId", peer}, {"convType", 100}, {"msgId", target},
                            {"operateType", op}};
  nlohmann::json data = {{"customId", " self_cmd_sync "}, {"customData", payload}};
  m.Content = nlohmann::json{{"data", data.dump()}}.dump();
  return m;
}

}  // namespace pc::conversation_msg::testing
