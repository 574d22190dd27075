// Revokes, deletes and clears against the development node's messaging API: the bodies it received
// per route, conversations with stored messages, and revoke and delete notices as the node pushes
// them.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "inbound_fixture.h"
#include "tools/devnode/messaging_api.h"
#include "tools/devnode/push_plan.h"

namespace pc::conversation_msg::testing {

inline constexpr const char* kRevokeRoute = "/platform/space/msg/revoke_msg";
inline constexpr const char* kDeleteRoute = "/platform/space/msg/delete_msgs";
inline constexpr const char* kClearRoute = "/platform/space/msg/clear_conversation_msg";
inline constexpr const char* kClearAllRoute = "/platform/space/msg/user_clear_all_msg";
inline constexpr const char* kHasReadRoute = "/platform/space/msg/conversationRead";

// The bodies the node received on `path`, in order.
inline std::vector<nlohmann::json> PostsTo(devnode::MessagingApi& node, std::string_view path) {
  std::vector<nlohmann::json> out;
  for (const auto& req : node.log().Snapshot()) {
    if (req.path == path) out.push_back(nlohmann::json::parse(req.body));
  }
  return out;
}

// The content of a notice: the record's JSON as the detail of a notification element.
inline jsonx::Raw NoticeContent(const nlohmann::json& detail) {
  return jsonx::Raw{nlohmann::json{{"detail", detail.dump()}}.dump()};
}

// A revoke notice (2101) of a user in the conversation; the tips name the message by its sequence.
inline devnode::MsgPlan RevokeNotice(int32_t convType, const std::string& convId, const std::string& sender,
                                     const nlohmann::json& tips) {
  devnode::MsgPlan s;
  s.convId = convId;
  s.convType = convType;
  s.notification = true;
  s.contentType = 2101;
  s.sendID = sender;
  s.recvID = convType == 100 ? (sender == "u1" ? convId : "u1") : "";
  s.content = NoticeContent(tips);
  return s;
}

// A delete notice (2102) of the user's other device for these sequences.
inline devnode::MsgPlan DeleteNotice(int32_t convType, const std::string& convId, const std::vector<int64_t>& seqs) {
  devnode::MsgPlan s;
  s.convId = convId;
  s.convType = convType;
  s.notification = true;
  s.contentType = 2102;
  s.sendID = "u1";
  s.recvID = convType == 100 ? convId : "";
  s.content = NoticeContent({{"userID", "u1"}, {"conversationID", "x"}, {"seqs", seqs}});
  return s;
}

// Moves the fake clock on until the task has ended, so a test that stops early never leaves a task
// asleep on the clock (the task's future would wait for it for ever).
class ClockDrain {
 public:
  ClockDrain(timer::FakeClock& clock, std::future<errs::Error>& task) : clock_(clock), task_(task) {}
  ~ClockDrain() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 100 && task_.valid() && task_.wait_for(10ms) != std::future_status::ready; ++i) {
      clock_.Advance(2s);
    }
  }
  ClockDrain(const ClockDrain&) = delete;
  ClockDrain& operator=(const ClockDrain&) = delete;

 private:
  timer::FakeClock& clock_;
  std::future<errs::Error>& task_;
};

class RemovalFixture : public InboundFixture {
 protected:
  std::vector<nlohmann::json> Posts(std::string_view path) { return PostsTo(*node_, path); }
  // The last body received on `path`; null when none was.
  nlohmann::json LastPost(std::string_view path) {
    auto posts = Posts(path);
    return posts.empty() ? nlohmann::json() : posts.back();
  }
  // The wire form of a notice, as the node builds it for a push.
  protocol::sdkws::MsgData Wire(const devnode::MsgPlan& plan) {
    auto m = devnode::BuildMsg(plan, kSpace, node_->messages(), false);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
    return m ? *m : protocol::sdkws::MsgData{};
  }
  static int64_t CodeOf(const errs::Error& err) {
    auto coded = errs::AsCodeError(err);
    return coded ? coded->Code() : 0;
  }
  // A group row whose relation names the owner and administrators.
  void StoreGroup(const std::string& id, const std::string& owner, const std::vector<std::string>& admins) {
    auto row = Row(101, id);
    row.ExtProp = nlohmann::json{{"groupRelation", nlohmann::json{{"owner", owner}, {"admins", admins}}.dump()}}.dump();
    Store(row);
  }
  static LocalChatLog GroupMsg(std::string id, int64_t seq, std::string sender, const std::string& group) {
    auto row = Msg(std::move(id), seq, std::move(sender));
    row.SessionType = 101;
    row.RecvID = group;
    return row;
  }
};

}  // namespace pc::conversation_msg::testing
