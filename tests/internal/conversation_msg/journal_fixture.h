// The conversation engine with every listener writing into one journal, so tests see the order of
// callbacks across listeners, and helpers to build wire messages and incoming batches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "compat/vymodel/conversation.h"
#include "engine_fixture.h"
#include "pkg/common/cmd2value.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg::testing {

// A list of calls as pairs of operation and argument text, shared by listeners that may run on
// engine threads and a test that waits on its own. Every access goes through one mutex, and the
// readers work on copies.
class Journal {
 public:
  // The waiters are notified after the lock is released, so a woken thread does not run straight
  // into a mutex that is still held.
  void Add(std::string op, std::string text) {
    {
      std::lock_guard lock(mu_);
      calls_.emplace_back(std::move(op), std::move(text));
    }
    cv_.notify_all();
  }
  // Waits until `n` calls were made, at most 30 s of real time.
  bool WaitCalls(size_t n) const {
    // The predicate is tested before the first wait, so calls made earlier count at once. On a
    // timeout the result is false, which a test should assert on.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
  }
  // Returns a copy, so the caller can walk through it while listeners keep adding.
  std::vector<ListenerCall> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits until `op` was called `n` times, at most 30 s of real time.
  bool WaitFor(std::string_view op, size_t n) const {
    // Counts from the last Clear, and more than `n` calls satisfy it too. A test that needs an
    // exact number has to compare Args or Ops afterwards.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                               [&](const ListenerCall& c) { return c.first == op; })) >= n;
    });
  }
  // The operations in order.
  std::vector<std::string> Ops() const {
    std::vector<std::string> out;
    for (const auto& c : Calls()) out.push_back(c.first);
    return out;
  }
  // The arguments of one operation, in order.
  std::vector<std::string> Args(std::string_view op) const {
    std::vector<std::string> out;
    for (const auto& c : Calls()) {
      if (c.first == op) out.push_back(c.second);
    }
    return out;
  }
  // Nobody is notified, because removing calls cannot fulfil a wait for at least `n` of them.
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  // Both are mutable so that the const readers can lock and wait.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ListenerCall> calls_;
};

// Turns each callback into one journal entry under the callback's own name. It keeps only a
// reference, so the journal must outlive the listener. Flags become "true" or "false" and numbers
// decimal text, so Args can compare all of them as strings.
class JournalConvListener final : public omb_rix_sdk_callback::OnConversationListener {
 public:
  explicit JournalConvListener(Journal& j) : j_(j) {}
  void OnConversationChanged(const std::string& t) override { j_.Add("OnConversationChanged", t); }
  void OnConversationUserInputStatusChanged(const std::string& t) override {
    j_.Add("OnConversationUserInputStatusChanged", t);
  }
  void OnNewConversation(const std::string& t) override { j_.Add("OnNewConversation", t); }
  void OnSyncServerFailed(bool r) override { j_.Add("OnSyncServerFailed", r ? "true" : "false"); }
  void OnSyncServerFinish(bool r) override { j_.Add("OnSyncServerFinish", r ? "true" : "false"); }
  void OnSyncServerProgress(int p) override { j_.Add("OnSyncServerProgress", std::to_string(p)); }
  void OnSyncServerStart(bool r) override { j_.Add("OnSyncServerStart", r ? "true" : "false"); }
  void OnTotalUnreadMessageCountChanged(int32_t n) override {
    j_.Add("OnTotalUnreadMessageCountChanged", std::to_string(n));
  }

 private:
  Journal& j_;
};

class JournalMsgListener final : public omb_rix_sdk_callback::OnAdvancedMsgListener {
 public:
  explicit JournalMsgListener(Journal& j) : j_(j) {}
  void OnMsgDeleted(const std::string& t) override { j_.Add("OnMsgDeleted", t); }
  void OnNewRecvMessageRevoked(const std::string& t) override { j_.Add("OnNewRecvMessageRevoked", t); }
  void OnRecvC2CReadReceipt(const std::string& t) override { j_.Add("OnRecvC2CReadReceipt", t); }
  void OnRecvNewMessage(const std::string& t) override { j_.Add("OnRecvNewMessage", t); }
  void OnRecvOfflineNewMessage(const std::string& t) override { j_.Add("OnRecvOfflineNewMessage", t); }
  void OnRecvOnlineOnlyMessage(const std::string& t) override { j_.Add("OnRecvOnlineOnlyMessage", t); }
  // Where batches begin and end, as the number of calls journalled by then.
  void OnRecvMessageBatchBegin() override { batchMarks.push_back("begin@" + std::to_string(j_.Calls().size())); }
  // For example, a batch that reports two messages into an empty journal leaves the marks begin@0
  // and end@2. The marks stay out of the journal, so they do not disturb a comparison of Ops.
  void OnRecvMessageBatchEnd() override { batchMarks.push_back("end@" + std::to_string(j_.Calls().size())); }
  // Not guarded by the journal's mutex and not emptied by Journal::Clear; read it only when no
  // callback can be running.
  std::vector<std::string> batchMarks;

 private:
  Journal& j_;
};

class JournalBusinessListener final : public omb_rix_sdk_callback::OnCustomBusinessListener {
 public:
  explicit JournalBusinessListener(Journal& j) : j_(j) {}
  void OnRecvCustomBusinessMessage(const std::string& t) override { j_.Add("OnRecvCustomBusinessMessage", t); }

 private:
  Journal& j_;
};

// The wire form of a message: a text from `send` to `recv` in a single chat of the space "s1".
inline protocol::sdkws::MsgData WireText(std::string send, std::string recv, int64_t seq, std::string clientMsgID,
                                         std::string text = "hello") {
  protocol::sdkws::MsgData m;
  m.SendID = std::move(send);
  m.RecvID = std::move(recv);
  m.ClientMsgID = std::move(clientMsgID);
  // Built from the member, because the parameter was moved from on the line before.
  m.ServerMsgID = "srv-" + m.ClientMsgID;
  m.SessionType = 100;
  m.MsgFrom = 100;
  m.ContentType = 101;
  // Dumped through the JSON library, so quotes in the text are escaped: the default gives
  // {"text":"hello"}.
  m.Content = nlohmann::json{{"text", text}}.dump();
  m.TSeq = seq;
  m.UiSeq = seq;
  // One second per sequence number, so messages sort the same way by time and by sequence: number
  // 3 is sent at 1700000003000.
  m.SendTime = 1'700'000'000'000 + seq * 1000;
  m.CreateTime = m.SendTime;
  m.Status = 2;
  m.SpaceId = "s1";
  return m;
}

using Batch = std::map<std::string, std::vector<protocol::sdkws::MsgData>>;

// Adds the journalling listeners to the engine fixture and drives the engine without queues or
// threads of its own: Handle passes a finished command to Work in the test's thread, and the
// Stored and Reported helpers then look at the rows and the callbacks.
class JournalFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The lambda reads the member when it is called, so a test can put another listener, or none,
    // into the fixture.
    engine->SetConversationListener([this] { return convListener; });
    engine->SetMsgListener([this] { return msgListener; });
    engine->SetBusinessListener([this] { return businessListener; });
  }

  static vymodel::ConvVO ServerRecord(std::string space, int32_t type, std::string id, int32_t recvOpt = 0) {
    vymodel::ConvVO vo;
    vo.spaceId = std::move(space);
    vo.convType = type;
    vo.convId = std::move(id);
    // Takes the name from the record, as `id` has already been moved into it.
    vo.showName = "Server " + vo.convId;
    vo.recvOpt = recvOpt;
    return vo;
  }
  // The server knows the conversation.
  void Confirm(int32_t type, const std::string& id, std::string space = kSpace, int32_t recvOpt = 0) {
    node_->details().Set(ServerRecord(std::move(space), type, id, recvOpt));
  }

  // Wraps a batch as the command the conversation loop gets for new messages. `bound` is the space
  // of the command's context and is independent of the SpaceId inside each message, so a test can
  // let the two differ.
  common::Cmd2Value NewMsgCome(const Batch& batch, std::string bound = kSpace) {
    sdk_struct::CmdNewMsgComeToConversation value;
    for (const auto& [key, msgs] : batch) value.Msgs[key].Msgs = msgs;
    return common::Cmd2Value{std::string(common::CmdNewMsgCome), std::move(value), "test", Ctx("op-b", bound)};
  }
  void Handle(const Batch& batch, std::string bound = kSpace) { engine->Work(NewMsgCome(batch, std::move(bound))); }

  // Copies the row out, so the result stays valid whatever happens to the store later. A missing
  // row gives nullopt, not a failure, which lets a test assert absence.
  std::optional<model_struct::LocalChatLog> StoredMsg(int32_t type, const std::string& id, const std::string& cmid) {
    auto row = store->GetMessage(Ctx("op-r", kSpace).get(), type, id, cmid);
    if (!row) return std::nullopt;
    return *row;
  }
  std::optional<LocalConversation> StoredConv(int32_t type, const std::string& id) {
    auto row = store->GetConversation(nullptr, id, type);
    if (!row) return std::nullopt;
    return *row;
  }
  // How often the node was asked for the details of this one conversation; the key includes the
  // space, so the same peer in another space is counted apart.
  size_t DetailRequests(int32_t type, const std::string& id, const std::string& space = kSpace) {
    return node_->details().Requests(devnode::MakeConvKey(space, type, id));
  }
  // The client message identifiers of the messages reported by `op`.
  std::vector<std::string> Reported(std::string_view op) const {
    std::vector<std::string> out;
    for (const auto& text : journal.Args(op)) out.push_back(nlohmann::json::parse(text).value("clientMsgID", ""));
    return out;
  }
  // The conversation identifiers (convId) in the arrays of every `op` call.
  std::vector<std::string> ReportedConvs(std::string_view op) const {
    std::vector<std::string> out;
    for (const auto& text : journal.Args(op)) {
      for (const auto& row : nlohmann::json::parse(text)) out.push_back(row.value("convId", ""));
    }
    // Sorted, so a comparison does not depend on the order of rows within or between calls.
    // Duplicates remain visible.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Index of the first log record with `message` (and, when given, the field `key` equal to
  // `value`); -1 when there is none.
  long LogIndex(std::string_view message, std::string_view key = {}, const nlohmann::json& value = nullptr) const {
    auto entries = hook_->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].Message != message) continue;
      // With an empty key the message alone decides, and `value` is ignored.
      if (!key.empty()) {
        auto it = entries[i].fields.find(key);
        if (it == entries[i].fields.end() || it->second != value) continue;
      }
      return static_cast<long>(i);
    }
    return -1;
  }

  Journal journal;
  std::shared_ptr<JournalConvListener> convListener = std::make_shared<JournalConvListener>(journal);
  std::shared_ptr<JournalMsgListener> msgListener = std::make_shared<JournalMsgListener>(journal);
  std::shared_ptr<JournalBusinessListener> businessListener = std::make_shared<JournalBusinessListener>(journal);
};

}  // namespace pc::conversation_msg::testing
