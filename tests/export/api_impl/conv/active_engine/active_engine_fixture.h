// A signed-in engine with its real account database whose messaging calls reach the development
// node, the conversation list wired in, and helpers to store rows and messages in space "main".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_fake.h"
#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/events/install.h"
#include "export/api_impl/conv/folder/install.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/db/model_struct/field.h"
#include "pkg/executor/executor.h"
#include "real_engine_core.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::conv_active {

using model_struct::LocalChatLog;
using model_struct::LocalConversation;

class ActiveEngineTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    // Store reads follow the space the context is bound to, as in the library.
    db::SetBoundSpaceResolver([](db::Ctx ctx) { return ccontext::BoundSpaceId(ctx); });
    BeforeStart();
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    // History pages and read marks go to the node's messaging service.
    real_.inst->setEndpoints(real_.node.platform().url(), real_.node.messaging().url(),
                             real_.node.wss().url() + "/msg_gateway");
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    conv_events::Install();
    // The folder tabs take the changes, and the host shows "all".
    conv_folder::Install();
    conv_events::setActiveConvFolder(*real_.inst, "n1", "all");
  }
  void TearDown() override {
    WaitIdle();
    engine_runtime::resetNeighbours();
    conv_events::setFolderOnlineSteps({});
    real_.Stop();
    db::SetBoundSpaceResolver(nullptr);
    CoreEnvTest::TearDown();
  }
  virtual void BeforeStart() {}

  core::CoreInstance& Inst() { return *real_.inst; }
  std::shared_ptr<db_interface::DataBase> DB() { return engine_runtime::engineDB(*real_.inst); }
  static ccontext::ContextPtr Ctx() {
    return ccontext::WithBoundSpaceId(ccontext::WithOperationID(ccontext::Context::Background(), "t-act"), "main");
  }
  static void WaitIdle() {
    executor::Shared().WaitFor([](const executor::Stats& s) { return s.idle == s.alive; }, std::chrono::seconds(30));
  }

  static LocalConversation Row(int32_t type, std::string id) {
    LocalConversation row;
    row.SpaceId = "main";
    row.ConvType = type;
    row.ConvId = std::move(id);
    row.ShowName = "Peer";
    row.LastMsgSendTime = 1000;
    return row;
  }
  void StoreRow(LocalConversation row) { ASSERT_EQ(DB()->InsertConversation(Ctx().get(), row), nullptr); }
  // An own text (no sender prefix in the preview).
  static LocalChatLog Text(int32_t type, const std::string& id, const std::string& clientId, int64_t seq,
                           int64_t sendTime, const std::string& text) {
    LocalChatLog m;
    m.ClientMsgID = clientId;
    m.SpaceId = "main";
    m.ConvType = type;
    m.ConvId = id;
    m.SessionType = type;
    m.SendID = "acc1";
    m.RecvID = id;
    m.MsgFrom = 100;
    m.ContentType = 101;
    m.Content = nlohmann::json{{"text", text}}.dump();
    m.Status = 2;
    m.Seq = seq;
    m.UiSeq = seq;
    m.SendTime = sendTime;
    m.CreateTime = sendTime;
    return m;
  }
  void StoreMsg(LocalChatLog m) { ASSERT_EQ(DB()->InsertMessage(Ctx().get(), m.ConvType, m.ConvId, m), nullptr); }
  // The stored form of a latest message as the engine keeps it on the row (own, so without prefix).
  static std::string StoredLatest(const std::string& text, int64_t sendTime) {
    sdk_struct::MsgStruct msg;
    msg.SendID = "acc1";
    msg.ContentType = 101;
    msg.Status = 2;
    msg.SendTime = sendTime;
    msg.TextElem.emplace();
    msg.TextElem->Text = text;
    return jsonx::Write(msg);
  }
  nlohmann::json Item(const LocalConversation& row) {
    auto item = conv_events::localConversationToListItem(Inst(), Ctx(), "", "n1", row);
    return item ? nlohmann::json(*item) : nlohmann::json();
  }
  static std::string Line(const nlohmann::json& item) {
    return item.contains("lastMsgText") ? item["lastMsgText"].value("text", "") : std::string();
  }
  static std::string Report(const std::vector<LocalConversation>& rows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : rows) list.push_back(model_struct::ToJson(LocalConversation::Meta(), row));
    return list.dump();
  }

  pc::testing::RealEngineCore real_;
};

}  // namespace pc::api_impl::conv_active
