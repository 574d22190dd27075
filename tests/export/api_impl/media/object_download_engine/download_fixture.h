// A signed-in instance over the real engine with a stored single chat and messages, the media
// store's directories under the test folder, and the development node's object store with objects
// seeded from plain bytes (each part's head encrypted as an upload would). Helpers run the downloads
// and read what the node journaled and what the message keeps.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../object_upload_engine/upload_fixture.h"
#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/object_download/download_cancel.h"
#include "export/api_impl/media/object_download/object_download.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/filecrypt/filecrypt.h"
#include "tools/devnode/object_store.h"

namespace pc::api_impl::file_object_download::download_testing {

using msg_chunk_local_ex::downloadChunkLocal;

using file_chunk_upload::upload_testing::CodeOf;

inline std::string DlReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls until `done` holds or `limit` passed.
inline bool DlWaitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The upload fixture's instance, stored chat, messages and object store.
class ObjectDownloadTest : public file_chunk_upload::upload_testing::ObjectUploadTest {
 protected:
  void SetUp() override {
    ObjectUploadTest::SetUp();
    if (HasFatalFailure()) return;
    shared_ = (base_ / "shared").string();
    media_cas::testing_hooks::SetSharedDirSource([dir = shared_] { return dir; });
    dest_ = (base_ / "dest").string();
  }
  void TearDown() override {
    testing_hooks::SetDirectObjectMaxBytes(0);
    media_cas::testing_hooks::SetSharedDirSource(nullptr);
    ObjectUploadTest::TearDown();
  }

  // An object cut into parts of the given plain sizes; the plain bytes.
  std::string Seed(const std::string& objectId, const std::vector<int64_t>& sizes, int seed = 1) {
    int64_t total = 0;
    for (auto s : sizes) total += s;
    const std::string plain = Bytes(total, seed);
    std::vector<devnode::ObjectStore::SeedPart> parts;
    int64_t off = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string key = objectId + "/" + std::to_string(i);
      auto wire = filecrypt::EncryptPartPrefix(std::string_view(plain).substr(off, sizes[i]),
                                               devnode::ObjectStore::kProviderId, key);
      EXPECT_TRUE(wire);
      parts.push_back({off, sizes[i], wire ? *wire : std::string()});
      off += sizes[i];
    }
    Store().SeedObject(objectId, total, parts);
    return plain;
  }

  static msg_progress::MsgProgressIdent Ident(const vymodel::Message& msg) {
    return msg_progress::msgProgressIdentFromMessage(&msg, 0);
  }
  static std::string TaskKey(const vymodel::Message& msg) { return msg_progress::downloadKey(msg.msgId, msg.elemType, 0); }

  errs::Error Download(const std::string& objectId, const vymodel::Message& msg, int64_t knownTotal = 0,
                       core::CoreInstance* inst = nullptr) {
    auto* in = inst ? inst : real_.inst.get();
    return downloadObjectToFile(guard::instCtx(in, "t-dl"), "t-dl", objectId, dest_, TaskKey(msg), knownTotal, in,
                                &msg, Ident(msg));
  }

  std::vector<devnode::ObjectJournalEntry> Gets(const std::string& objectId) {
    std::vector<devnode::ObjectJournalEntry> out;
    for (auto& e : Store().Journal()) {
      if (e.method == "GET" && e.objectId == objectId) out.push_back(std::move(e));
    }
    return out;
  }
  // The node journals a GET once its answer is written, which may be after the client is done:
  // the parts requested once at least `atLeast` GETs of the object are journaled.
  std::vector<int32_t> GetIndexes(const std::string& objectId, size_t atLeast) {
    EXPECT_TRUE(DlWaitUntil([&] { return Gets(objectId).size() >= atLeast; })) << objectId;
    std::vector<int32_t> out;
    for (const auto& e : Gets(objectId)) out.push_back(e.partIndex);
    return out;
  }
  // The journal as "<method> <path> <status> <bytes>" lines, for failure messages.
  std::string JournalText() {
    std::string out;
    for (const auto& e : Store().Journal()) {
      out += e.method + " " + e.path + " " + std::to_string(e.status) + " " + std::to_string(e.bytes) + "\n";
    }
    return out;
  }
  size_t Details() { return Store().Bodies(devnode::ObjectStore::kDetailPath).size(); }

  std::optional<downloadChunkLocal> Catalog(const vymodel::Message& msg, const std::string& objectId) {
    return msg_chunk_local_ex::loadDownloadChunkSession(real_.inst.get(), "t", msg, objectId);
  }
  static std::string PartFile(const std::string& objectId, int index) {
    return media_cas::mediaPartStagingFile(objectId, objectId + "/" + std::to_string(index));
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string shared_;
  std::string dest_;
};

}  // namespace pc::api_impl::file_object_download::download_testing
