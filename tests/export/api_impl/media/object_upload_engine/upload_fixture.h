// A signed-in instance over the real engine with a stored single chat, files in a temporary folder,
// and the development node's object store; helpers to store a message, run the upload flow and read
// what the node and the message recorded.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../conv/active_engine/active_engine_fixture.h"
#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/media/chunk_upload/part_plan.h"
#include "export/api_impl/media/chunk_upload/part_put.h"
#include "export/api_impl/media/chunk_upload/upload_flow.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "listener_fakes.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/devnode/object_store.h"

namespace pc::api_impl::file_chunk_upload::upload_testing {

using nlohmann::json;
inline constexpr int64_t kPart = msg_upload::kObjectPartSize;

// Gives 0 for an error without a compat code, which the tests use to expect an uncoded failure.
inline int32_t CodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr c;
  return errcode::AsCompatError(err, &c) ? c->Code : 0;
}

// Writes the digest as lower-case hex, high half of the byte first: 0xAF gives 10 and 15, so "af".
inline std::string Md5Of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

class ObjectUploadTest : public conv_active::ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    if (HasFatalFailure()) return;
    // The chat with peer1 must exist first, because the file messages stored later belong to it.
    StoreRow(Row(1, "peer1"));
    // Providers left in memory by an earlier test would decide which store this test's uploads
    // choose.
    object_providers::clearProviderMemory();
    dir_ = base_ / "upload-files";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The limit is set through a free function and outlasts the fixture, so a short one from the
    // stall test must not reach later tests.
    setPartUploadNoProgressLimit(std::chrono::milliseconds(0));
    // A test that stops early at an ASSERT can leave a part held, so held parts are let go before
    // the base class takes the node down.
    real_.node.objects().ReleaseHeld();
    ActiveEngineTest::TearDown();
  }

  devnode::ObjectStore& Store() { return real_.node.objects(); }

  // Bytes that differ from one position to the next, so a part sent from a wrong offset shows.
  static std::string Bytes(int64_t n, int seed) {
    std::string out(static_cast<size_t>(n), '\0');
    // The same seed gives the same bytes on every run, and unsigned arithmetic makes the overflow
    // well defined.
    uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
    for (auto& c : out) {
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat quickly; the lowest
      // one merely alternates.
      c = static_cast<char>(x >> 24);
    }
    return out;
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the content is
    // written out before the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Makes two things joined by the client id: a row in the message store and a separate message
  // object marked as a file, which the upload is given. The counter rises first, so the first row
  // gets 1 and 1001.
  std::shared_ptr<vymodel::Message> StoreFileMessage(const std::string& clientId) {
    ++seq_;
    auto row = Text(1, "peer1", clientId, seq_, 1000 + seq_, "x");
    StoreMsg(row);
    auto msg = std::make_shared<vymodel::Message>();
    msg->msgId = clientId;
    msg->convId = "peer1";
    msg->convType = 1;
    msg->elemType = msg_ex::kElemFile;
    return msg;
  }

  ObjectUploadRequest Request(const std::string& path, msg_upload::PartPlanBuilder plan,
                              std::shared_ptr<vymodel::Message> msg = nullptr, std::string progressKey = {}) {
    ObjectUploadRequest req;
    req.ctx = guard::instCtx(real_.inst.get(), "t-up");
    req.inst = real_.inst.get();
    req.tId = "t-up";
    req.path = path;
    // With the error code argument a missing file does not throw; its size becomes 0 and the flow
    // itself gets to report the file.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    req.size = ec ? 0 : static_cast<int64_t>(size);
    req.plan = plan;
    // Only a request with a message gets an upload context, and the saved session is found again
    // through that message and path.
    if (msg) req.uploadCtx = msg_upload::newChunkUploadCtx(real_.inst.get(), "t-up", msg, path);
    req.progressKey = std::move(progressKey);
    return req;
  }

  std::vector<devnode::ObjectJournalEntry> Puts() {
    std::vector<devnode::ObjectJournalEntry> out;
    for (auto& e : Store().Journal()) {
      if (e.method == "PUT") out.push_back(std::move(e));
    }
    return out;
  }
  std::vector<json> Prepares() { return Store().Bodies(devnode::ObjectStore::kPreparePath); }
  std::vector<json> Completes() { return Store().Bodies(devnode::ObjectStore::kPartsCompletePath); }

  std::optional<msg_chunk_local_ex::uploadChunkLocal> Session(const vymodel::Message& msg, const std::string& path) {
    // Both message and path must be the ones the upload used, or its session is not found.
    return msg_chunk_local_ex::loadUploadChunkSession(real_.inst.get(), "t", msg, path);
  }

  // The (current, total) of every upload progress event the host has received so far.
  std::vector<std::pair<int64_t, int64_t>> ProgressEvents() {
    // Pending deliveries are drained first, so events still on their way to the host are not
    // missed.
    listener_test::Drain({real_.inst});
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& e : real_.host->Events()) {
      if (e.name != "OnMsgUploadProgress") continue;
      const auto p = json::parse(e.payload);
      // A missing field reads as -1, so it cannot pass for a real count of 0.
      out.emplace_back(p.value("currentSize", int64_t{-1}), p.value("totalSize", int64_t{-1}));
    }
    return out;
  }

  std::filesystem::path dir_;
  ccontext::NotifySpaceBinding space_{"main"};
  int64_t seq_ = 0;
};

}  // namespace pc::api_impl::file_chunk_upload::upload_testing
