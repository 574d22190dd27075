// The engine fixture with stored messages, previews and a message listener that keeps its calls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg::testing {

// All callbacks go through Add, so calls_ keeps one list in order of arrival, whichever operation
// was called.
class RecordingMsgListener final : public omb_rix_sdk_callback::OnAdvancedMsgListener {
 public:
  void OnMsgDeleted(const std::string& m) override { Add("OnMsgDeleted", m); }
  void OnNewRecvMessageRevoked(const std::string& m) override { Add("OnNewRecvMessageRevoked", m); }
  void OnRecvC2CReadReceipt(const std::string& m) override { Add("OnRecvC2CReadReceipt", m); }
  void OnRecvNewMessage(const std::string& m) override { Add("OnRecvNewMessage", m); }
  void OnRecvOfflineNewMessage(const std::string& m) override { Add("OnRecvOfflineNewMessage", m); }
  void OnRecvOnlineOnlyMessage(const std::string& m) override { Add("OnRecvOnlineOnlyMessage", m); }

  std::vector<ListenerCall> Calls() const {
    // The copy is made under the lock, so the caller can walk through it while further calls
    // arrive.
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> Of(const std::string& op) const {
    std::vector<std::string> out;
    // Reads through Calls and takes no lock of its own, because locking mu_ twice on one thread
    // would deadlock.
    for (const auto& [o, t] : Calls()) {
      if (o == op) out.push_back(t);
    }
    return out;
  }

 private:
  void Add(std::string op, std::string text) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::move(op), std::move(text));
  }
  // Mutable so that the const Calls can lock it.
  mutable std::mutex mu_;
  std::vector<ListenerCall> calls_;
};

class InboundFixture : public EngineFixture {
 protected:
  void SetUp() override {
    // Runs first, because the next line needs the engine.
    EngineFixture::SetUp();
    // The lambda reads the member whenever it is called, so a listener swapped in by a test is the
    // one returned from then on. It captures the fixture, which must outlive its use.
    engine->SetMsgListener([this] { return msgListener; });
  }

  // A sent message of the conversation, sent at 1000 + seq.
  static LocalChatLog Msg(std::string id, int64_t seq, std::string sender = "u2", int32_t status = 2) {
    LocalChatLog row;
    row.ClientMsgID = std::move(id);
    row.Seq = seq;
    row.UiSeq = seq;
    row.SendID = std::move(sender);
    row.Status = status;
    row.SessionType = 100;
    row.ContentType = 101;
    row.Content = R"({"content":"hello )" + std::to_string(seq) + R"("})";
    row.SendTime = 1000 + seq;
    return row;
  }
  void StoreMsg(int32_t type, const std::string& convId, LocalChatLog row) {
    // A failed ASSERT leaves only this helper, so the calling test is marked as failed but
    // continues.
    ASSERT_EQ(store->InsertMessage(nullptr, type, convId, row), nullptr) << row.ClientMsgID;
  }
  std::optional<LocalChatLog> StoredMsg(int32_t type, const std::string& convId, const std::string& id) {
    auto row = store->GetMessage(nullptr, type, convId, id);
    // Having no row is returned as nullopt and doesn't fail the test, so tests can check that a
    // message was not stored.
    if (!row) return std::nullopt;
    return *row;
  }
  // Copies only the fields below, so other fields of the row can't be expected back from
  // PreviewIn.
  static std::string PreviewOf(const LocalChatLog& row) {
    sdk_struct::MsgStruct m;
    m.ClientMsgID = row.ClientMsgID;
    m.Seq = row.Seq;
    m.UiSeq = row.UiSeq;
    m.SendTime = row.SendTime;
    m.SendID = row.SendID;
    m.Status = row.Status;
    m.ContentType = row.ContentType;
    m.Content = row.Content;
    return jsonx::Write(m);
  }
  // A stored conversation whose preview is the given message.
  void StoreConvWithPreview(int32_t type, const std::string& convId, const LocalChatLog& latest) {
    auto row = Row(type, convId);
    // The JSON preview and the summary columns come from the same message, so the stored
    // conversation agrees with itself.
    row.LastMessage = PreviewOf(latest);
    row.LastMsgId = latest.ClientMsgID;
    row.LastMsgSendTime = latest.SendTime;
    row.MaxUiSeq = latest.UiSeq;
    row.MaxTSeq = latest.Seq;
    Store(row);
  }
  static sdk_struct::MsgStruct PreviewIn(const LocalConversation& row) {
    sdk_struct::MsgStruct m;
    // An unreadable preview fails the test and prints its text; the message is still returned.
    EXPECT_EQ(jsonx::Read(row.LastMessage, m), nullptr) << row.LastMessage;
    return m;
  }
  // Takes ids only, so a state can be stored for a message that has no row yet.
  void StoreState(int32_t type, const std::string& convId, const std::string& msgId, const std::string& state,
                  int64_t srcSeq = 1) {
    ASSERT_EQ(store->UpsertMsgSpecialStatus(nullptr, {"", type, convId, msgId, state, srcSeq}), nullptr);
  }
  size_t Count(std::string_view op) const {
    size_t n = 0;
    // Counts calls on the fixture's other listener, not on msgListener; each match adds 1.
    for (const auto& [o, t] : listener->Calls()) n += o == op;
    return n;
  }

  // Created along with the fixture, so it exists before SetUp hands it to the engine. Shared
  // ownership keeps it alive while the engine holds a copy.
  std::shared_ptr<RecordingMsgListener> msgListener = std::make_shared<RecordingMsgListener>();
};

}  // namespace pc::conversation_msg::testing
