// A signed-in engine ("acc1" of node "n1") with the relation cache installed, the folder tabs open
// on "all" and the stored group relation read by the group steps; events reach the host listener.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine_fake.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/folder/install.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/frd/relation_cache/engine_relation.h"
#include "export/api_impl/frd/relation_cache/install.h"
#include "export/api_impl/frd/relation_cache/relation_cache.h"
#include "export/api_impl/grp/conv/group_conv_seams.h"
#include "export/api_impl/grp/relation/group_relation.h"
#include "listener_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "real_engine_core.h"

namespace pc::api_impl::relation_cache {

// Brings up a real engine for the relation cache tests and offers helpers that look at it from
// both ends. SetUp starts the engine and installs the steps but leaves signing in to the test, so
// data can be stored before the first load. The row helpers go straight to the account database,
// while HostEvents and ItemsOf read what reached the host listener. The installed steps are shared
// by the whole process, so TearDown has to put them back.
class RelationEngineTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    // As the library's start-up does: store reads follow the space the context is bound to.
    db::SetBoundSpaceResolver([](db::Ctx ctx) { return ccontext::BoundSpaceId(ctx); });
    // Start reports a failure as text, and an empty string means that it is running. A failed
    // ASSERT here makes gtest skip the test body, while TearDown still runs.
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    Install();
    conv_folder::Install();
    // Adapts the real loader to the seam's type: its valid flag becomes an optional, and the four
    // fields that make up the payload are passed on.
    group_conv::installGroupConvSeam(
        &group_conv::GroupConvSeams::loadGroupRelationFromLocalConv,
        std::function<std::optional<group_conv::GroupRelationPayload>(CoreInstance&, const ccontext::ContextPtr&,
                                                                      const std::string&)>(
            [](CoreInstance& inst, const ccontext::ContextPtr& ctx,
               const std::string& groupId) -> std::optional<group_conv::GroupRelationPayload> {
              auto loaded = group_relation::loadGroupRelationFromLocalConv(inst, ctx, groupId);
              if (!loaded.valid) return std::nullopt;
              return group_conv::GroupRelationPayload{loaded.relation.owner, loaded.relation.admins,
                                                      loaded.relation.setting, loaded.relation.groupNickname};
            }));
    // Bound to "main", so that StoreConv and Conv reach that space through the resolver set above.
    ctx_ = ccontext::WithBoundSpaceId(ccontext::WithOperationID(ccontext::Context::Background(), "t-rel"), "main");
  }
  // The steps are reset before the engine stops, and the space resolver goes after it, so store
  // reads can still find their space while the engine shuts down.
  void TearDown() override {
    group_conv::resetGroupConvSeams();
    conv_events::setFolderOnlineSteps({});
    engine_runtime::resetNeighbours();
    real_.Stop();
    db::SetBoundSpaceResolver(nullptr);
    CoreEnvTest::TearDown();
  }

  // May be called again after a sign-out. The host's event count runs on over the whole test, so
  // the second sign-in has to wait for the second connect event; waiting for one would return at
  // once.
  void SignIn() {
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", ++connects_));
    conv_events::setActiveConvFolder(*real_.inst, "n1", "all");
  }
  CoreInstance& Inst() { return *real_.inst; }
  std::shared_ptr<db_interface::DataBase> DB() { return engine_runtime::engineDB(Inst()); }

  // The stored relation row of the account in the space; none when there is none.
  std::optional<model_struct::LocalRelationAccount> StoredRow(const std::string& space, const std::string& accountId) {
    // Uses a fresh context bound to the space asked for, because ctx_ is tied to "main".
    auto rows = engineRelation(Inst())->GetRelationAccounts(
        ccontext::WithBoundSpaceId(ccontext::Context::Background(), space), {accountId});
    // A failed query and an empty result look the same to the caller.
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
  }
  // Inserts a conversation into "main"; it returns nothing because ASSERT needs a void function.
  void StoreConv(int32_t type, const std::string& id, int32_t status = 0, const std::string& showName = "Shown",
                 const nlohmann::json& relation = nullptr) {
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = id;
    row.ConvType = type;
    row.ShowName = showName;
    row.Status = status;
    row.LastMsgSendTime = 1000;
    // The relation is stored as JSON text inside a JSON object, hence the two dumps: an owner
    // "boss" becomes {"groupRelation":"{\"owner\":\"boss\"}"}.
    if (!relation.is_null()) row.ExtProp = nlohmann::json{{"groupRelation", relation.dump()}}.dump();
    ASSERT_EQ(DB()->InsertConversation(ctx_.get(), row), nullptr);
  }
  std::optional<model_struct::LocalConversation> Conv(int32_t type, const std::string& id) {
    auto row = DB()->GetConversation(ctx_.get(), id, type);
    if (!row) return std::nullopt;
    return *row;
  }
  // Host events of a name, drained first.
  std::vector<nlohmann::json> HostEvents(const std::string& name) {
    listener_test::Drain({real_.inst});
    std::vector<nlohmann::json> out;
    for (const auto& e : real_.host->Events()) {
      // Parsed without exceptions: a malformed payload still counts as an event, as a discarded
      // value, instead of ending the test with a throw.
      if (e.name == name) out.push_back(nlohmann::json::parse(e.payload, nullptr, false));
    }
    return out;
  }
  // The folder items of the conversation in every list change so far.
  std::vector<nlohmann::json> ItemsOf(const std::string& convId) {
    // The result grows over the test and keeps the order of sending, so tests compare counts
    // before and after a step and take the latest item by index.
    std::vector<nlohmann::json> out;
    for (const auto& e : HostEvents("OnFolderConvListChanged")) {
      for (const auto& item : e.value("convList", nlohmann::json::array())) {
        if (item.value("convId", "") == convId) out.push_back(item);
      }
    }
    return out;
  }

  pc::testing::RealEngineCore real_;
  ccontext::ContextPtr ctx_;
  // Sign-ins so far, which is also the number of connect events SignIn has to wait for.
  size_t connects_ = 0;
};

}  // namespace pc::api_impl::relation_cache
