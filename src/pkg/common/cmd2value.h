// Commands that the tasks of one signed-in engine hand to each other, and their payloads.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/ccontext/context.h"

namespace pc::common {

// Command names.
inline constexpr std::string_view CmdUpdateConversation = "updateConversation";
inline constexpr std::string_view CmdNewMsgCome = "newMsgCome";
inline constexpr std::string_view CmdNotification = "notification";
inline constexpr std::string_view CmdSyncFlag = "syncFlag";
inline constexpr std::string_view CmdSyncData = "syncData";
inline constexpr std::string_view CmdPushMsg = "pushMsg";
inline constexpr std::string_view CmdConnSuccess = "connSuccess";
inline constexpr std::string_view CmdWakeUpDataSync = "wakeUpDataSync";
inline constexpr std::string_view CmdIMMessageSync = "imMessageSync";

// A command's payload: any value, owned by the command. Payloads that have a JSON form show it in
// the command log lines; others show only that a value is there.
class CmdValue {
 public:
  CmdValue() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, CmdValue>)
  CmdValue(T&& v) : any_(std::forward<T>(v)), describe_(&DescribeAs<std::decay_t<T>>) {}

  bool Empty() const { return !any_.has_value(); }
  template <class T>
  const T* Get() const {
    return std::any_cast<T>(&any_);
  }
  template <class T>
  T* Get() {
    return std::any_cast<T>(&any_);
  }
  // The value as JSON for log lines; null when empty.
  nlohmann::json Describe() const {
    if (!describe_) return nullptr;
    try {
      return describe_(any_);
    } catch (...) {
      return "<value>";
    }
  }

 private:
  template <class T>
  static nlohmann::json DescribeAs(const std::any& a) {
    if constexpr (std::is_constructible_v<nlohmann::json, const T&>) {
      return nlohmann::json(*std::any_cast<T>(&a));
    } else {
      return "<value>";
    }
  }

  std::any any_;
  nlohmann::json (*describe_)(const std::any&) = nullptr;
};

struct Cmd2Value {
  std::string Cmd;
  CmdValue Value;
  // Code location of the sender; only logged.
  std::string Caller;
  // The sender's context: the handler logs with it and runs the command's work under it.
  ccontext::ContextPtr Ctx;
};

// Payload of "updateConversation"; Args is of the type the action fixes.
struct UpdateConNode {
  std::string ConID;
  int Action = 0;
  std::any Args;
};
inline void to_json(nlohmann::json& j, const UpdateConNode& n) {
  j = nlohmann::json{{"ConID", n.ConID}, {"Action", n.Action}};
}

struct SourceIDAndSessionType {
  std::string SourceID;
  int32_t SessionType = 0;
  std::string Avatar;
  std::string Nickname;
};
inline void to_json(nlohmann::json& j, const SourceIDAndSessionType& s) {
  j = nlohmann::json{{"SourceID", s.SourceID}, {"SessionType", s.SessionType}, {"Avatar", s.Avatar},
                     {"Nickname", s.Nickname}};
}

// Payload of "newMsgCome", "notification" and "syncFlag" over the pulled-message record of the
// wire schemas; the message-record package names the concrete type.
template <class PullMsgs>
struct CmdNewMsgComeToConversationOf {
  std::map<std::string, PullMsgs> Msgs;
  int SyncFlag = 0;
};
template <class PullMsgs>
void to_json(nlohmann::json& j, const CmdNewMsgComeToConversationOf<PullMsgs>& c) {
  // Message bodies stay out of log lines: the conversations and their sizes say enough.
  nlohmann::json convs = nlohmann::json::object();
  for (const auto& [id, pull] : c.Msgs) {
    (void)pull;
    convs[id] = true;
  }
  j = nlohmann::json{{"Msgs", std::move(convs)}, {"SyncFlag", c.SyncFlag}};
}

}  // namespace pc::common
