// An instance with a recording host listener, active, whose folder unread reports are counted.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "listener_fakes.h"
#include "omb_rix_sdk_callback/user_context.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/db/model_struct/field.h"
#include "pkg/db/model_struct/local_store_tables.h"
#include "pkg/i18n/i18n.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::conv_events {

using model_struct::LocalConversation;
using sdk_struct::MsgStruct;

// A session whose database is a real account store once a test opens one.
class StoreEngine : public engine::StatusOnlyUserContext {
 public:
  // Null until a test or a derived fixture assigns the field, so tests without a store run over a
  // session that has none.
  std::shared_ptr<db_interface::DataBase> DB() const override { return db; }
  std::shared_ptr<db_interface::DataBase> db;
};

// A core over the session, for node "n1" and account "acc1", with its own event queue.
inline core::CorePtr MakeStoreCore(const std::shared_ptr<StoreEngine>& engine) {
  auto inst = std::make_shared<core::CoreInstance>(engine, "c0ffee44");
  auto cfg = std::make_shared<core::CoreCfg>();
  cfg->selectNodeId = "n1";
  cfg->selectAccountId = "acc1";
  inst->cfg = cfg;
  inst->accountID = "acc1";
  inst->loggedIn = true;
  // Events are delivered asynchronously through this queue, so a test must drain it before it
  // looks at what the host received.
  inst->instanceListenerQueue = queue::MakeAsyncSerialQueue();
  return std::make_shared<core::Core>(inst);
}

class ConvEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the language, so that localized texts don't depend on the machine or on an earlier
    // test.
    i18n::SetCurrentLanguage("en-US");
    // The core must be the active one, since events of an inactive core don't reach the host.
    active_.Set(core_);
    inst_->adoptAppListener(host_);
    using engine_runtime::NeighbourSeams;
    // The task runs at once on the caller's thread instead of being queued, so a test can read the
    // report count right after the emitting call returns.
    engine_runtime::installNeighbour(&NeighbourSeams::dispatchFolderUnreadReport,
                                     std::function<void(core::CoreInstance&, std::function<void()>)>(
                                         [this](core::CoreInstance&, std::function<void()> task) {
                                           ++dispatched_;
                                           task();
                                         }));
    // Stands in for the unread calculation: it only counts the calls, so no store is needed.
    engine_runtime::installNeighbour(&NeighbourSeams::reportFolderConvUnreadCountsNow,
                                     std::function<void(core::CoreInstance&, const std::string&)>(
                                         [this](core::CoreInstance&, const std::string&) { ++reported_; }));
    // The folder tabs are not linked here: what reaches the pages is sent as rows of "all".
    FolderOnlineSteps steps;
    // Uses the folder id "all", so the usual rules for the open tab still apply to what these
    // steps send.
    steps.applyItems = [](core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                          const ConvListItems& items) { emitFolderConvListChangedItems(inst, tId, nodeId, "all", items); };
    steps.applyDeleted = [](core::CoreInstance& inst, std::string_view tId, std::string_view nodeId, int32_t type,
                            std::string_view id) {
      emitFolderConvListDeletedItems(inst, tId, nodeId, "all", {removedConvItem(inst, nodeId, type, id)});
    };
    setFolderOnlineSteps(std::move(steps));
  }
  // The order matters: the queue is drained while the seams are still in place, because the
  // installed functions use this fixture. The seams and folder steps are then reset, so that
  // nothing calls into it once it is gone.
  void TearDown() override {
    listener_test::Drain({inst_});
    engine_runtime::resetNeighbours();
    setFolderOnlineSteps({});
  }

  std::vector<listener_test::Event> Events(const std::string& name) {
    // Drained first, so that "no such event" means it was never sent and not that it is still
    // waiting. The host's list isn't cleared: a second call returns the earlier events again.
    listener_test::Drain({inst_});
    std::vector<listener_test::Event> out;
    for (auto& e : host_->Events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // The "convList" of every "OnFolderConvListChanged" so far, joined.
  std::vector<nlohmann::json> ChangedItems() {
    std::vector<nlohmann::json> out;
    for (const auto& e : Events("OnFolderConvListChanged")) {
      auto payload = nlohmann::json::parse(e.payload);
      for (auto& item : payload["convList"]) out.push_back(item);
    }
    return out;
  }

  // The message time of 1000 is what tests set their hide times against: 2000 hides the row, and a
  // message at 3000 shows it again. The status keeps its default unless a test changes it.
  static LocalConversation Row(int32_t type, std::string id, std::string space = "main") {
    LocalConversation row;
    row.ConvType = type;
    row.ConvId = std::move(id);
    row.SpaceId = std::move(space);
    row.ShowName = "Peer";
    row.LastMsgSendTime = 1000;
    return row;
  }
  // The engine's conversation report of the rows.
  static std::string Report(const std::vector<LocalConversation>& rows) {
    // Starts as an explicit array, so that no rows give "[]" and not "null".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : rows) list.push_back(model_struct::ToJson(LocalConversation::Meta(), row));
    // Throws when a row holds invalid UTF-8, so rows with such bytes need another writer.
    return list.dump();
  }
  static std::string Stored(const MsgStruct& msg) { return jsonx::Write(msg); }
  static MsgStruct FromPeer(int32_t contentType, std::string sender = "u2") {
    MsgStruct m;
    m.SendID = std::move(sender);
    m.ContentType = contentType;
    m.Status = 2;
    return m;
  }

  listener_test::ActiveCoreScope active_;
  // The members from here to inst_ are initialized in order of declaration: the core is built from
  // the engine and the instance is taken from the core, so they must not be reordered.
  std::shared_ptr<StoreEngine> engine_ = std::make_shared<StoreEngine>();
  core::CorePtr core_ = MakeStoreCore(engine_);
  core::CoreInstancePtr inst_ = core_->Inst();
  std::shared_ptr<listener_test::RecordingListener> host_ = std::make_shared<listener_test::RecordingListener>();
  std::atomic<int> dispatched_{0};
  // Atomic because a report may come from a thread other than the test's.
  std::atomic<int> reported_{0};
};

// The same over a real account store in a fresh folder, signed in as "acc1"; store reads follow
// the space the context is bound to, as in the library.
class ConvEventsStoreTest : public ConvEventsTest {
 protected:
  // The derived fixture names its folder with the tag, which keeps the stores of different
  // fixtures apart.
  explicit ConvEventsStoreTest(std::string folderTag) : folderTag_(std::move(folderTag)) {}
  void SetUp() override {
    ConvEventsTest::SetUp();
    db::SetBoundSpaceResolver([](db::Ctx ctx) { return ccontext::BoundSpaceId(ctx); });
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Ids are reused, so a leftover folder of the same name is removed first.
    dir_ = std::filesystem::temp_directory_path() / (folderTag_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto [db, err] = db::NewDataBase(nullptr, "acc1", dir_.string(), 3);
    // A failed assertion leaves SetUp here with the session's store still null, which is why the
    // teardown checks it before closing.
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    engine_->db = db;
    // Login comes after the store is assigned, so a session that counts as signed in already has
    // its database.
    ASSERT_EQ(engine_->Login(nullptr, "acc1", "tok"), nullptr);
  }
  void TearDown() override {
    // The base teardown goes first, because it drains queued work that may still read the store.
    // Only then are the resolver removed, the store closed and its files deleted.
    ConvEventsTest::TearDown();
    db::SetBoundSpaceResolver(nullptr);
    if (engine_->db) (void)engine_->db->Close(nullptr);
    std::error_code ignored;
    // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
    // fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string folderTag_;
  std::filesystem::path dir_;
};

}  // namespace pc::api_impl::conv_events
