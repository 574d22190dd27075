// A group module over the real store in a temporary directory, the development node's messaging
// API, a fake clock for the notification filter and a listener that keeps every call.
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
#include "internal/group/group.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/db/database.h"
#include "pkg/timer/fake_clock.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::group::testing {

using Call = std::pair<std::string, std::string>;  // operation, JSON text

// Every callback goes through Add, which keeps the operation name and its JSON text in arrival
// order. Calls returns a copy taken under the mutex, so a test can inspect it while another thread
// is still reporting.
class RecordingGroupListener final : public omb_rix_sdk_callback::OnGroupListener {
 public:
  void OnGroupApplicationAccepted(const std::string& t) override { Add("OnGroupApplicationAccepted", t); }
  void OnGroupApplicationAdded(const std::string& t) override { Add("OnGroupApplicationAdded", t); }
  void OnGroupApplicationDeleted(const std::string& t) override { Add("OnGroupApplicationDeleted", t); }
  void OnGroupApplicationRejected(const std::string& t) override { Add("OnGroupApplicationRejected", t); }
  void OnGroupDismissed(const std::string& t) override { Add("OnGroupDismissed", t); }
  void OnGroupMemberAdded(const std::string& t) override { Add("OnGroupMemberAdded", t); }
  void OnGroupMemberDeleted(const std::string& t) override { Add("OnGroupMemberDeleted", t); }
  void OnGroupMemberInfoChanged(const std::string& t) override { Add("OnGroupMemberInfoChanged", t); }
  void OnJoinedGroupAdded(const std::string& t) override { Add("OnJoinedGroupAdded", t); }
  void OnJoinedGroupDeleted(const std::string& t) override { Add("OnJoinedGroupDeleted", t); }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Runs inside the next calls, on the calling task.
  std::function<void(const std::string& op)> during;

 private:
  void Add(std::string op, std::string text) {
    // The hook runs before the lock is taken, so it may call Calls() itself without deadlocking;
    // the current call is not in that list yet. The hook is not guarded by the mutex, so set it
    // before sending notifications.
    if (during) during(op);
    std::lock_guard lock(mu_);
    calls_.emplace_back(std::move(op), std::move(text));
  }
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

class GroupFixture : public network::testing::MessagingFixture {
 protected:
  void SetUp() override {
    MessagingFixture::SetUp();
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the path, so leftovers are removed before the store opens.
    dir_ = std::filesystem::temp_directory_path() / ("pc_group_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    auto [d, err] = db::NewDataBase(nullptr, "u1", dir_.string(), 3);
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    store = d;
    auto g = Group::NewGroup(queue, clock);
    ASSERT_TRUE(g.has_value()) << errs::Text(g.error());
    group = *g;
    group->SetDataBase(store);
    group->SetLoginUserID("u1");
    // Reads the member at each call, so replacing listener takes effect at once. It captures this,
    // so the group must not report after the fixture is gone.
    group->SetGroupListener([this] { return listener; });
  }
  void TearDown() override {
    // The store is null if SetUp stopped early. The result is dropped because some tests close the
    // store themselves, and closing comes before its directory is removed.
    if (store) (void)store->Close(nullptr);
    std::filesystem::remove_all(dir_);
    MessagingFixture::TearDown();
  }

  // The tips are encoded twice: {"uuid":"u-1"} becomes the string value of "detail", as in
  // {"detail":"{\"uuid\":\"u-1\"}"}.
  static protocol::sdkws::MsgData Notice(int32_t contentType, const nlohmann::json& tips) {
    return Raw(contentType, nlohmann::json{{"detail", tips.dump()}}.dump());
  }
  // Takes the content as it is, so a test can pass text that is not valid JSON.
  static protocol::sdkws::MsgData Raw(int32_t contentType, std::string content) {
    protocol::sdkws::MsgData m;
    m.ContentType = contentType;
    m.ClientMsgID = "c-1";
    m.Content = std::move(content);
    return m;
  }
  // Messages of the log records at error level.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> out;
    for (const auto& e : hook_->Entries()) {
      // Skips levels numerically above Error, which keeps Error itself and any lower value.
      if (e.level > vylog::Level::Error) continue;
      auto it = e.fields.find("error");
      // A record without an "error" field gives its message followed by ": " and nothing more.
      out.push_back(e.Message + ": " + (it == e.fields.end() ? std::string() : it->second.get<std::string>()));
    }
    return out;
  }

  std::filesystem::path dir_;
  std::shared_ptr<db::DataBase> store;
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  // Must stay below clock: members are initialised in declaration order, and Make is given the
  // clock.
  common::CmdQueuePtr queue = common::CmdQueue::Make(16, clock);
  std::shared_ptr<RecordingGroupListener> listener = std::make_shared<RecordingGroupListener>();
  std::shared_ptr<Group> group;
};

}  // namespace pc::group::testing
