// The object download fixture (signed-in real engine, stored single chat "peer1", media store under
// the test folder, the node's object store) with the element download task and the element calls
// installed, stored file messages, and readers of what a message keeps and what the host was told.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../media/object_download_engine/download_fixture.h"
#include "answer_recorder.h"
#include "export/api_impl/media/cas/store.h"
#include "export/api_impl/media/cas_import/install.h"
#include "export/api_impl/media/cas_inflight/inflight.h"
#include "export/api_impl/media/object_download/install.h"
#include "export/api_impl/msg/elem_download/elem_download.h"
#include "export/api_impl/msg/elem_download/install.h"
#include "export/api_impl/msg/local_ex/local_ex_store.h"
#include "export/api_impl/msg/transfer/install.h"
#include "export/api_impl/msg/transfer/transfer_calls.h"
#include "export/api_impl/msg/upload/media_seams.h"

namespace pc::api_impl::msg_elem_download::elem_testing {

using file_object_download::download_testing::DlReadFile;
using file_object_download::download_testing::DlWaitUntil;
using file_chunk_upload::upload_testing::CodeOf;
using nlohmann::json;
namespace sfs = std::filesystem;

inline constexpr const char* kPeer = "peer1";

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class ElemDownloadTest : public file_object_download::download_testing::ObjectDownloadTest {
 protected:
  void SetUp() override {
    ObjectDownloadTest::SetUp();
    if (HasFatalFailure()) return;
    msg_elem_download::Install();
    file_object_download::Install();
    media_cas_import::Install();
    msg_transfer::Install();
  }
  void TearDown() override {
    media_cas_inflight::testing_hooks::SetBeforeWait(nullptr);
    media_cas::testing_hooks::SetRename(nullptr);
    msg_upload::resetMediaSeams();
    // The store's entries are read-only: made writable so the test folder can go.
    std::error_code ec;
    for (const auto& e : sfs::recursive_directory_iterator(base_, ec)) {
      if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    ObjectDownloadTest::TearDown();
  }

  // A stored file message of the chat (content type 105) naming the object; from the peer unless
  // `own`.
  void StoreFileRow(const std::string& clientId, const std::string& objectId, const std::string& name, int64_t size,
                    bool own = false) {
    ++seq_;
    auto row = Text(1, kPeer, clientId, seq_, 1000 + seq_, "x");
    row.ContentType = 105;
    row.Content = json{{"objectId", objectId}, {"fileName", name}, {"fileSize", size}}.dump();
    if (!own) {
      row.SendID = kPeer;
      row.RecvID = "acc1";
    }
    StoreMsg(row);
  }

  // Options and host messages name the chat the same way.
  template <class T>
  static T InChat(const std::string& msgId, int16_t elemType) {
    T out;
    out.msgId = msgId;
    out.convId = kPeer;
    out.convType = 1;
    out.spaceId = "main";
    out.elemType = elemType;
    return out;
  }
  static vymodel::DownloadMsgElemOption Opt(const std::string& msgId, int16_t elemType = 6, int16_t sub = 0) {
    auto opt = InChat<vymodel::DownloadMsgElemOption>(msgId, elemType);
    opt.elemSubType = sub;
    return opt;
  }
  // A host message of the chat, as the host would pass it in the options.
  static vymodel::Message HostMsg(const std::string& msgId, int16_t elemType, bool own = false) {
    auto m = InChat<vymodel::Message>(msgId, elemType);
    m.isSelf = own;
    return m;
  }

  // The task on this thread, bound to the chat's space as a host call's task is.
  std::expected<std::string, errs::Error> Run(vymodel::DownloadMsgElemOption opt, const std::string& tId = "t-el") {
    ccontext::NotifySpaceBinding space("main");
    return runMessageElemDownload(*real_.core, tId, std::move(opt));
  }
  struct OwnerAndWaiter {
    std::expected<std::string, errs::Error> owner, waiter;
    bool held = false;    // the owner's part request reached the node
    bool joined = false;  // the waiter waited for the owner
  };
  // The owner's task runs until the node holds its request for part 0 of the object; then the
  // waiter's task starts, and once it waits for the owner `whileWaiting` runs and the node lets the
  // part go. Both tasks are always joined.
  OwnerAndWaiter RunOwnerAndWaiter(const std::string& objectId, const vymodel::DownloadMsgElemOption& owner,
                                   const vymodel::DownloadMsgElemOption& waiter,
                                   const std::function<void()>& whileWaiting = {}) {
    Store().ScriptPart(objectId, 0, {.hold = true});
    std::atomic<int> waiting{0};
    media_cas_inflight::testing_hooks::SetBeforeWait([&](const std::string&) { ++waiting; });
    OwnerAndWaiter out;
    std::thread a([&] { out.owner = Run(owner, "t-owner"); });
    out.held = Store().WaitHeld(1);
    std::thread b([&] { out.waiter = Run(waiter, "t-waiter"); });
    out.joined = DlWaitUntil([&] { return waiting.load() == 1; });
    if (whileWaiting) whileWaiting();
    Store().ReleaseHeld();
    a.join();
    b.join();
    media_cas_inflight::testing_hooks::SetBeforeWait(nullptr);
    return out;
  }

  // The host's element call with these options.
  test_support::Answer Call(const vymodel::DownloadMsgElemOption& opt) {
    auto rec = std::make_shared<test_support::AnswerRecorder>();
    msg_transfer::MsgDownloadElem(*real_.core, jsonx::Write(opt), "t-call", rec);
    return rec->Wait();
  }

  std::optional<msg_ex::VYMessageEx> StoredEx(const std::string& msgId) {
    ccontext::NotifySpaceBinding space("main");
    return msg_ex::parseVYMessageExData(msg_local_ex::loadStoredLocalEx(real_.inst.get(), "t", 1, kPeer, msgId));
  }
  // The "filePath" of a stored file message's content.
  std::string ContentFilePath(const std::string& msgId) {
    auto row = DB()->GetMessage(Ctx().get(), 1, kPeer, msgId);
    if (!row) return "<not stored>";
    return json::parse(row->Content, nullptr, false).value("filePath", "");
  }
  // The OnMessageChanged events of a message so far, once at least `atLeast` arrived (or the limit).
  std::vector<json> Changed(const std::string& msgId, size_t atLeast = 1) {
    std::vector<json> out;
    (void)DlWaitUntil([&] {
      listener_test::Drain({real_.inst});
      out.clear();
      for (const auto& e : real_.host->Events()) {
        if (e.name != "OnMessageChanged") continue;
        auto j = json::parse(e.payload, nullptr, false);
        if (j.is_object() && j.value("msgId", "") == msgId) out.push_back(std::move(j));
      }
      return out.size() >= atLeast;
    });
    return out;
  }
  // Log lines holding `text`, once at least one was written (or the limit).
  std::vector<vylog::Entry> WaitLog(const std::string& text) {
    std::vector<vylog::Entry> out;
    (void)DlWaitUntil([&] {
      out = EntriesWith(text);
      return !out.empty();
    });
    return out;
  }
  size_t ObjectRequests() { return Store().Journal().size(); }
  std::string CasRoot() { return *media_cas::mediaCASRoot(); }
  std::string StagingRoot() { return *media_cas::mediaStagingRoot(); }
  static bool Inside(const std::string& root, const std::string& path) {
    return path.rfind(root + "/", 0) == 0;
  }
  std::string UserFile(const std::string& name, const std::string& bytes) {
    const std::string path = WriteFile(name, bytes);
    ::chmod(path.c_str(), 0644);
    return path;
  }
};

}  // namespace pc::api_impl::msg_elem_download::elem_testing
