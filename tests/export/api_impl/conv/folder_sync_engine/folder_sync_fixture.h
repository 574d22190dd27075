// A signed-in real engine against the development node's paged pull, with the folder tabs
// installed, and the reads the folder tests share: events by conversation, chains, states.
#pragma once

#include "../active_engine/active_engine_fixture.h"

#include <memory>

#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/folder/folder_conv_list_page_load.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/conv/folder/install.h"
#include "export/api_impl/core/guard/call_space.h"
#include "tools/devnode/pull_list_routes.h"

namespace pc::api_impl::conv_folder {

using devnode::PullListRoutes;

// A test drives a tab through Load or a trigger, waits on the state that State returns, then reads
// the outcome back from host events or the stored chain. Pulls finish on another thread, so
// assertions must come after a wait.
class FolderSyncTest : public conv_active::ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    // A fatal assertion in the base SetUp ends only that function, so without this check the node
    // would be used half built. pulls_ then stays null, which TearDown allows for.
    if (HasFatalFailure()) return;
    pulls_ = &real_.node.pullLists();
    Install();
  }
  void TearDown() override {
    // Release comes before WaitIdle: a test that left through a failed ASSERT after Hold still has
    // its pull held, and that work could not become idle.
    if (pulls_) pulls_->Release();
    WaitIdle();
    conv_events::setFolderOnlineSteps({});
    ActiveEngineTest::TearDown();
  }
  static vymodel::ConvVO Vo(int32_t type, std::string id, int64_t lastSend) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = type;
    vo.convId = std::move(id);
    // Reads vo.convId because id has already been moved from.
    vo.showName = "Chat " + vo.convId;
    vo.lastMsgSendTime = lastSend;
    return vo;
  }
  // n single chats "s0".."s<n-1>", newest first.
  static std::vector<vymodel::ConvVO> Singles(int n, const std::string& prefix = "s") {
    std::vector<vymodel::ConvVO> out;
    // Send times fall by one from 100000, so Singles(3) gives 100000, 99999 and 99998.
    for (int i = 0; i < n; ++i) out.push_back(Vo(100, prefix + std::to_string(i), 100000 - i));
    return out;
  }
  nlohmann::ordered_json Load(const std::string& folder) {
    folderConvListPageLoadParam p;
    p.folderId = folder;
    p.spaceId = "main";
    return folderConvListPageLoad(Inst(), "t-load", p);
  }
  // Looks the state up on each call. Once folderPageStates is cleared, this gives a new state
  // restored from storage, and a pointer taken earlier no longer follows the tab.
  FolderSyncStatePtr State(const std::string& folder) {
    return getFolderSyncStateOnLock(&Inst(), Inst().selectNodeId(), folder);
  }
  // Also true before a pull has begun, so a test that needs a running pull waits for its request
  // first.
  bool Idle(const FolderSyncStatePtr& state) {
    return WaitUntil([&] {
      std::lock_guard lock(state->mu);
      return !state->inFlight;
    });
  }
  // Polls up to 3000 times, 10 ms apart, so it gives up after about 30 seconds. A condition that
  // already holds costs no sleep.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Joins the ids of all events of that name in order, whatever their folder, so resets of two
  // tabs end up in one list.
  std::vector<std::string> EventIds(const std::string& name) {
    std::vector<std::string> ids;
    for (const auto& e : real_.host->Events()) {
      if (e.name != name) continue;
      // With exceptions turned off, a payload that does not parse becomes a discarded value, which
      // is no object and is skipped below.
      const auto payload = nlohmann::json::parse(e.payload, nullptr, false);
      if (!payload.is_object()) continue;
      for (const auto& item : payload["convList"]) ids.push_back(item.value("convId", ""));
    }
    return ids;
  }
  std::vector<std::string> ChainIds(const std::string& folder) {
    std::vector<std::string> ids;
    auto entries = folderStoreOf(&Inst())->ListFolderConvRelationsOnLock(Ctx(), folder, 0);
    if (entries)
      for (const auto& e : *entries) ids.push_back(e.ConvId);
    return ids;
  }

  // A list item as the change road hands it over.
  ListItem Item(int32_t type, const std::string& id, int64_t order, int64_t unread = 0) {
    return ListItem{{"uniqueId", "parlova#main#" + std::to_string(type) + "#" + id},
                    {"spaceId", "main"},
                    {"nodeId", Inst().selectNodeId()},
                    {"convType", type},
                    {"convId", id},
                    {"unreadCount", unread},
                    {"isPinned", false},
                    {"orderKey", order}};
  }
  // The folders of the host events of `name` that carry `convId`.
  std::vector<std::string> FoldersOf(const std::string& name, const std::string& convId) {
    // Holds one entry per matching item in event order, so a folder that reported the conversation
    // twice appears twice.
    std::vector<std::string> folders;
    for (const auto& e : real_.host->Events()) {
      if (e.name != name) continue;
      const auto payload = nlohmann::json::parse(e.payload, nullptr, false);
      if (!payload.is_object()) continue;
      for (const auto& item : payload["convList"])
        if (item.value("convId", "") == convId) folders.push_back(payload.value("folderId", ""));
    }
    return folders;
  }
  // The first page of `n` single chats pulled into "all" (s0 newest, order 100000 - i), the
  // window at s<window-1>.
  void PulledAll(int n, int window) {
    pulls_->SetList("main", 1, Singles(n), 500);
    Load("all");
    ASSERT_TRUE(real_.host->WaitCount("OnFolderConvListPageReset", 1));
    // The pull must have ended before the second load, which sets the window over the rows it
    // stored: a window of 10 ends at s9.
    ASSERT_TRUE(Idle(State("all")));
    folderConvListPageLoadParam p;
    p.folderId = "all";
    p.spaceId = "main";
    p.limit = window;
    folderConvListPageLoad(Inst(), "t-load", p);
  }

  guard::CallSpaceBinding space_{"main"};
  // Borrowed from real_.node, so it must not be used after the base TearDown.
  PullListRoutes* pulls_ = nullptr;
};

}  // namespace pc::api_impl::conv_folder
