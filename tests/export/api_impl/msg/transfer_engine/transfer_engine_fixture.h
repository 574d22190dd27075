// A signed-in engine with its real account database against the development node, the media
// fakes installed, a folder of local files, and the host's view: events, stored copies, the node's
// send requests and the answers of the asynchronous calls.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "export/api_impl/msg/send/install.h"
#include "export/api_impl/msg/transfer/install.h"
#include "internal/interaction/ws_envelope.h"
#include "media_fake.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"
#include "real_engine_core.h"

namespace pc::api_impl::msg_transfer::engine_test {

namespace sfs = std::filesystem;
using nlohmann::json;
using msg_upload::media_test::MediaFake;

// Signs an engine in against the development node and gives tests message builders, a caller for
// asynchronous calls and readers for the results. SetUp works in a fixed order: folder, media
// fake, engine, login and connection, then the installs and one conversation row. The builders
// make messages in memory for that conversation, and nothing is stored until a test sends them.
// The readers look at host events, database rows and the node's frames. Errs gives an empty string
// when there is no error, so a failed comparison prints the error text.
inline std::string Errs(const errs::Error& err) { return err ? errs::Text(err) : std::string(); }
// Gives 0 without an error, the code of a CompatError, and -1 for an error of another kind.
inline int32_t CodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr ce;
  if (errcode::AsCompatError(err, &ce)) return ce->Code;
  return err ? -1 : 0;
}

class TransferEngineTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, and
    // dir_ is set after the call.
    char tmpl[] = "/tmp/pc-transfer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    media_ = std::make_unique<MediaFake>(dir_);
    // Start reports failure as text; an empty string means it worked.
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    msg_send::Install();
    msg_transfer::Install();
    // Comes after the two installs above, so nothing they set can replace what the fake puts in.
    media_->Install();
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = "peer-e";
    row.ConvType = 100;
    row.ShowName = "Peer";
    // SentBody decrypts with this same text, so the two have to be changed together.
    row.HashShare = "hash-share-peer-e";
    ASSERT_EQ(engine_runtime::engineDB(*real_.inst)->InsertConversation(nullptr, row), nullptr);
  }
  void TearDown() override {
    // The engine stops before the fake is released, since its work may still call into the fake.
    real_.Stop();
    media_.reset();
    std::error_code ec;
    for (const auto& e : sfs::recursive_directory_iterator(dir_, ec)) {
      // Tests may leave read-only files or folders, and a folder without write permission cannot
      // be emptied. Links are skipped because chmod follows them and would change their target.
      if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    sfs::remove_all(dir_, ec);
    CoreEnvTest::TearDown();
  }

  // A file of `size` bytes in the test's folder.
  std::string File(const std::string& name, int64_t size) {
    const sfs::path p = dir_ / name;
    // The name may hold a subfolder, as in docs/a.txt.
    sfs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the path is returned.
    std::ofstream(p) << std::string(static_cast<size_t>(size), 'x');
    return p.string();
  }
  // Space, conversation and type match the row inserted in SetUp and the fixed values in Row.
  std::shared_ptr<vymodel::Message> Msg(const std::string& msgId, int16_t elemType) {
    auto m = std::make_shared<vymodel::Message>();
    m->msgId = msgId;
    m->nodeId = "n1";
    m->spaceId = "main";
    m->convId = "peer-e";
    m->convType = 100;
    m->elemType = elemType;
    return m;
  }
  // Does not check that the file exists, so a test can also pass a missing path.
  std::shared_ptr<vymodel::Message> FileMsg(const std::string& msgId, const std::string& path) {
    auto m = Msg(msgId, 6);
    m->fileElem.emplace();
    m->fileElem->fileName = sfs::path(path).filename().string();
    m->fileElem->path = path;
    m->fileElem->localPath = path;
    return m;
  }
  std::shared_ptr<vymodel::Message> TextMsg(const std::string& msgId) {
    auto m = Msg(msgId, 1);
    m->textElem.emplace().text = "text of " + msgId;
    return m;
  }

  // Host events of one name, delivered so far, as JSON.
  std::vector<json> Events(const std::string& name, const std::string& msgId = "") {
    listener_test::Drain({real_.inst});
    std::vector<json> out;
    for (const auto& e : real_.host->Events()) {
      if (e.name != name) continue;
      // Parsing without exceptions turns a malformed payload into a value that is not an object,
      // which the next line skips.
      auto j = json::parse(e.payload, nullptr, false);
      if (j.is_object() && (msgId.empty() || j.value("msgId", "") == msgId)) out.push_back(std::move(j));
    }
    return out;
  }
  // Polls up to 3000 times with 10 ms between, so at least 30 seconds pass before it gives up. It
  // looks at all events so far, so a status from an earlier send of the same id is accepted at
  // once.
  bool WaitStatus(const std::string& msgId, int status) {
    for (int i = 0; i < 3000; ++i) {
      for (const auto& j : Events("OnMessageChanged", msgId)) {
        if (j.value("status", 0) == status) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::optional<model_struct::LocalChatLog> Row(const std::string& msgId) {
    auto row = engine_runtime::engineDB(*real_.inst)->GetMessage(nullptr, 100, "peer-e", msgId);
    if (!row) return std::nullopt;
    return *row;
  }
  // The stored status; -1 when not stored.
  int32_t StatusOf(const std::string& msgId) {
    auto row = Row(msgId);
    return row ? row->Status : -1;
  }
  // The message of the node's send request of this client id, decrypted.
  std::optional<protocol::sdkws::MsgData> SentBody(const std::string& msgId) {
    // Takes the first matching frame in log order, so for an id sent twice the earlier body is
    // returned.
    for (const auto& f : real_.node.wss().log().Frames()) {
      if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
      protocol::sdkws::MsgData body;
      // Unmarshal returns an error, so a true value means the frame could not be decoded; it is
      // skipped like one of another message.
      if (protocol::Unmarshal(f.req->Data, body) || body.ClientMsgID != msgId) continue;
      // A body that fails to decrypt gives the same empty result as a message that was not sent.
      if (msgcrypt::DecryptMsgData(&body, "hash-share-peer-e")) return std::nullopt;
      return body;
    }
    return std::nullopt;
  }
  ccontext::ContextPtr Ctx() { return guard::instCtx(real_.inst.get(), "t-up"); }

  // Runs an asynchronous call of the core and gives its answer.
  template <class Fn>
  test_support::Answer Call(Fn call, const json& params) {
    // Shared with the call, so the recorder stays alive for an answer that comes after the call
    // has returned.
    auto rec = std::make_shared<test_support::AnswerRecorder>();
    call(*real_.core, params.dump(), "t-call", rec);
    return rec->Wait();
  }

  sfs::path dir_;
  std::unique_ptr<MediaFake> media_;
  pc::testing::RealEngineCore real_;
};

}  // namespace pc::api_impl::msg_transfer::engine_test
