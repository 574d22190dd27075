// A signed-in instance (node "n1", account "acc1") with a fake engine that records its space and
// sender fields, a listener bridge reporting to a recording host, the slot's sign-in stored with an
// account snapshot, and the space area installed.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "engine_fake.h"
#include "export/api_impl/conv/sender/install.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/space_switch_steps.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/space/face/install.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "listener_fakes.h"

namespace pc::api_impl::space_face {

// The engine's space hand-overs and sender fields, in order.
class SpaceRecordingEngine : public pc::testing::ScriptedUserContext {
 public:
  void SetSpaceId(const std::string& spaceId) override {
    {
      std::lock_guard lock(mu);
      journal.push_back("engine:" + spaceId);
    }
    std::this_thread::yield();  // a hand-over takes a moment: room for a racing selection
    ScriptedUserContext::SetSpaceId(spaceId);
  }
  std::vector<std::string> Journal() {
    std::lock_guard lock(mu);
    return journal;
  }
  std::mutex mu;
  std::vector<std::string> journal;
};

class SpaceFaceTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    engine_ = std::make_shared<SpaceRecordingEngine>();
    host_ = std::make_shared<listener_test::RecordingListener>();
    core_ = listener_test::MakeCore(engine_, "c0ffee01", host_, "n1", "acc1");
    inst_ = core_->Inst();
    inst_->bridge = std::make_shared<core::listenerBridge>(inst_);
    active_.Set(core_);
    conv_sender::Install();
    Install();
    core::SetEngineSelfSender([this](core::CoreInstance&, const std::string& provider, const std::string& key) {
      std::lock_guard lock(engine_->mu);
      engine_->journal.push_back("sender:" + provider + "/" + key);
      return true;
    });
  }
  void TearDown() override {
    core::SetEngineSelfSender({});
    core::SetLookupSelfSpaceMemberFace({});
    inst_->quitInstanceListenerQueue();
    active_.Set(nullptr);
    CoreEnvTest::TearDown();
  }

  // The slot's sign-in with an account snapshot (nickname and avatar as given).
  static void StoreSignedInSlot(const std::string& nickname = "", const vymodel::AvatarRef& avatar = {}) {
    ASSERT_EQ(session::SaveSlotTokens("n1", "acc1", "atk", "rtk"), nullptr);
    session::LoginedAccountEntry e;
    e.NodeId = "n1";
    e.AccountId = "acc1";
    e.Selected = true;
    session::PersistedAccount account;
    account.AccountId = "acc1";
    account.AccountNo = "no-1";
    account.Nickname = nickname;
    account.Avatar = avatar;
    e.Account = account;
    ASSERT_EQ(session::UpsertLoginedEntry(e, true), nullptr);
    // An entry that was stored before keeps its snapshot through the upsert: replace it.
    auto [changed, err] = session::UpdateLoginedAccountSnapshot("acc1", account);
    ASSERT_EQ(err, nullptr);
  }
  static void StoreJoined(const nlohmann::json& main, const nlohmann::json& list) {
    joined_space::saveJoinedSpaceSnapshot("n1", "acc1",
                                          joined_space::Json{{"main", joined_space::Json(main)}, {"list", joined_space::Json(list)}});
  }
  static joined_space::JoinedSpaceSnapshot Stored() { return joined_space::loadJoinedSpaceSnapshot("n1", "acc1"); }

  // The host events of a name so far, after the instance queue ran dry.
  std::vector<nlohmann::json> HostEvents(const std::string& name) {
    listener_test::Drain({inst_});
    std::vector<nlohmann::json> out;
    for (const auto& e : host_->Events()) {
      if (e.name == name) out.push_back(nlohmann::json::parse(e.payload, nullptr, false));
    }
    return out;
  }
  // The payload texts of a host event, as delivered.
  std::vector<std::string> HostPayloads(const std::string& name) {
    listener_test::Drain({inst_});
    std::vector<std::string> out;
    for (const auto& e : host_->Events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  std::optional<core::spaceSelfFace> Remembered(const std::string& space) {
    std::shared_lock lock(inst_->mu);
    auto it = inst_->spaceFaces.find(space);
    if (it == inst_->spaceFaces.end()) return std::nullopt;
    return it->second;
  }
  void CacheAccount(const std::string& accountNo = "no-1") {
    std::unique_lock lock(inst_->mu);
    inst_->accountCacheValue = core::accountCache{{"acc1", accountNo, "a@b.c"}, true, 1};
  }

  std::shared_ptr<SpaceRecordingEngine> engine_;
  std::shared_ptr<listener_test::RecordingListener> host_;
  listener_test::ActiveCoreScope active_;
  core::CorePtr core_;
  core::CoreInstancePtr inst_;
};

}  // namespace pc::api_impl::space_face
