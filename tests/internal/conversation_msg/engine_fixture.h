// A conversation engine over the real store in a temporary directory, the development node's
// messaging API, a fake clock and a conversation listener that keeps every call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../pkg/network/fixture.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/db/database.h"
#include "pkg/timer/fake_clock.h"

namespace pc::conversation_msg::testing {

using ListenerCall = std::pair<std::string, std::string>;  // operation, argument as text

// Turns each callback into an operation name and a text and appends it to one list, so the order
// across different callbacks can be checked. The mutex lets callbacks come from other threads than
// the test's.
class RecordingConversationListener final : public omb_rix_sdk_callback::OnConversationListener {
 public:
  void OnConversationChanged(const std::string& t) override { Add("OnConversationChanged", t); }
  void OnConversationUserInputStatusChanged(const std::string& t) override {
    Add("OnConversationUserInputStatusChanged", t);
  }
  void OnNewConversation(const std::string& t) override { Add("OnNewConversation", t); }
  void OnSyncServerFailed(bool r) override { Add("OnSyncServerFailed", r ? "true" : "false"); }
  void OnSyncServerFinish(bool r) override { Add("OnSyncServerFinish", r ? "true" : "false"); }
  void OnSyncServerProgress(int p) override { Add("OnSyncServerProgress", std::to_string(p)); }
  void OnSyncServerStart(bool r) override { Add("OnSyncServerStart", r ? "true" : "false"); }
  void OnTotalUnreadMessageCountChanged(int32_t n) override {
    Add("OnTotalUnreadMessageCountChanged", std::to_string(n));
  }

  // Returns a copy made under the lock, so a test can compare it while further callbacks are being
  // added.
  std::vector<ListenerCall> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void Add(std::string op, std::string text) {
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::move(op), std::move(text));
  }
  mutable std::mutex mu_;
  std::vector<ListenerCall> calls_;
};

// Tests change the engine through its methods and read the outcome from the store, the listener or
// the log hook. There is no connection manager, and time moves only when a test advances the
// clock.
class EngineFixture : public network::testing::MessagingFixture {
 protected:
  static constexpr const char* kSpace = "s1";

  void SetUp() override {
    MessagingFixture::SetUp();
    // Set for the whole process, hence the reset in TearDown. It lets the store ask the context
    // which space a call is bound to.
    db::SetBoundSpaceResolver([](db::Ctx c) { return ccontext::BoundSpaceId(c); });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep test programs running side by side out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("pc_conversation_msg_test_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::remove_all(dir_);
    auto [d, err] = db::NewDataBase(nullptr, "u1", dir_.string(), 3);
    // If this fails the test body is skipped but TearDown still runs, which is why it checks store
    // before closing it.
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    store = d;
    store->SetSpaceId(kSpace);
    engine = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                           ConversationOptions{clock, nullptr});
    engine->SetDataBase(store);
    engine->SetLoginUserID("u1");
    // Looks the member up at each callback, so a test may replace listener later. The lambda holds
    // this, so the engine must not outlive the fixture.
    engine->SetConversationListener([this] { return listener; });
  }

  void TearDown() override {
    // The engine shares the store, so it goes first; then the store is closed, and only then are
    // its files removed.
    engine.reset();
    if (store) (void)store->Close(nullptr);
    std::filesystem::remove_all(dir_);
    db::SetBoundSpaceResolver(nullptr);
    MessagingFixture::TearDown();
  }

  // Sets just the two key fields; tests fill in the rest as needed.
  static LocalConversation Row(int32_t type, std::string id) {
    LocalConversation row;
    row.ConvType = type;
    row.ConvId = std::move(id);
    return row;
  }

  void Store(LocalConversation row) { ASSERT_EQ(store->InsertConversation(nullptr, row), nullptr); }

  LocalConversation Stored(int32_t type, const std::string& id) {
    auto row = store->GetConversation(nullptr, id, type);
    EXPECT_TRUE(row.has_value()) << id;
    // A missing row is a failure, but an empty row is returned so that callers can read a field
    // straight from the result.
    return row ? *row : LocalConversation{};
  }

  // The log records with this message.
  std::vector<vylog::Entry> Records(std::string_view message) const {
    std::vector<vylog::Entry> out;
    for (auto& e : hook_->Entries()) {
      if (e.Message == message) out.push_back(e);
    }
    return out;
  }
  // Records at warning level or worse.
  std::vector<std::string> Failures() const {
    std::vector<std::string> out;
    for (const auto& e : hook_->Entries()) {
      // Worse levels have smaller values, so this also takes errors.
      if (e.level <= vylog::Level::Warn) out.push_back(e.Message);
    }
    return out;
  }

  std::filesystem::path dir_;
  std::shared_ptr<db::DataBase> store;
  // Declared before the queues because members are initialized in this order and both queues take
  // the clock.
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  common::CmdQueuePtr syncerQueue = common::CmdQueue::Make(16, clock);
  common::CmdQueuePtr eventQueue = common::CmdQueue::Make(16, clock);
  std::shared_ptr<RecordingConversationListener> listener = std::make_shared<RecordingConversationListener>();
  std::shared_ptr<Conversation> engine;
};

}  // namespace pc::conversation_msg::testing
