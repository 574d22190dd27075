// The element transfer calls and questions through the library's exports, signed in against the
// development node: what they answer when nothing is transferred, and what an upload cancel does
// to stored copies that are not being uploaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "send_host.h"
#include "signed_in_suite.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;
using namespace send_abi;

// Asks the library about transfers that are not running and cancels uploads of messages that have
// already ended. The progress questions go through CallSync and return bare JSON, while the other
// calls go through Call and return an envelope with a code. Cancel results are judged by the
// stored row, since the answer is the same for a failed and a sent message.
constexpr const char* kTransferAccount = "acc-transfer";

class MsgTransferThroughTheLibrary : public SignedInSuite<MsgTransferThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kTransferAccount;

 protected:
  static json Text(const std::string& msgId, const std::string& convId) {
    return json{{"msgId", msgId},     {"nodeId", "n1"},  {"convId", convId},
                {"convType", 100},    {"spaceId", "main"}, {"elemType", 1},
                {"textElem", {{"text", "text of " + msgId}}}};
  }
  // Records a test failure unless exactly one envelope came back, and returns an empty one when
  // there is none, so the caller can go on.
  static Envelope Call(const std::string& name, const json& params) {
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx("t-transfer").c_str());
    EXPECT_EQ(r.envelopes.size(), 1u) << r.returned;
    return r.envelopes.empty() ? Envelope{} : r.envelopes.front();
  }
  static json Ids(const std::string& msgId, const std::string& convId) {
    return json{{"msgId", msgId}, {"convId", convId}, {"convType", 100}, {"spaceId", "main"}};
  }
};

TEST_F(MsgTransferThroughTheLibrary, TheQuestionsAnswerTheirEmptyForms) {
  const std::string ctx = host->Ctx("t-q");
  const json query{{"msgId", "m-none"}, {"convId", "c"}, {"convType", 100}, {"elemType", 6}};
  // Compared as text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(host->lib().CallSync("MsgGetUploadProgressSync", query.dump().c_str(), ctx.c_str()),
            R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
  EXPECT_EQ(host->lib().CallSync("MsgGetDownLoadProgressSync", query.dump().c_str(), ctx.c_str()),
            R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
  EXPECT_EQ(host->lib().CallSync("MsgGetIsSavingAsSync", query.dump().c_str(), ctx.c_str()), "false");
}

TEST_F(MsgTransferThroughTheLibrary, AnUploadCancelDeletesAFailedCopyAndKeepsASentOne) {
  Detail(*host, 100, "peer-c");
  // One refusal for two sends. Waiting for m-failed to fail before sending m-delivered makes sure
  // the refusal meets the first message.
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1303, "no friend")});
  ASSERT_EQ(Send(*host, Text("m-failed", "peer-c")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-failed", 3));
  ASSERT_EQ(Send(*host, Text("m-delivered", "peer-c")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-delivered", 2));

  for (const char* id : {"m-failed", "m-delivered"}) {
    const Envelope answer = Call("MsgCancelUpload", Ids(id, "peer-c"));
    EXPECT_EQ(answer.code(), 0) << answer.text;
    // Both cancels report ok, including the one that changes nothing.
    EXPECT_EQ(answer.data(), R"({"ok":true})");
  }
  const auto deleted = Stored(*host, 100, "m-failed");
  ASSERT_TRUE(deleted);
  // The row of the failed message stays in the table and is marked with status 4; it is not
  // removed.
  EXPECT_EQ(deleted->status, 4);
  const auto kept = Stored(*host, 100, "m-delivered");
  ASSERT_TRUE(kept);
  // Already sent, so the cancel leaves its status at 2.
  EXPECT_EQ(kept->status, 2);
}

TEST_F(MsgTransferThroughTheLibrary, AMessageThatIsNotStoredHasNoFile) {
  json copy = Ids("m-nowhere", "peer-c");
  copy["destPath"] = "/tmp/pc-transfer-never-written";
  const Envelope copied = Call("MsgCopyFile", copy);
  EXPECT_EQ(copied.code(), 50121) << copied.text;
  json download = Ids("m-nowhere", "peer-c");
  // Ids gives no element type, so the download request adds it: 6, a file.
  download["elemType"] = 6;
  const Envelope downloaded = Call("MsgDownloadElem", download);
  EXPECT_EQ(downloaded.code(), 50121) << downloaded.text;
  // access returns -1 when the path does not exist: the refused copy left nothing at its
  // destination.
  EXPECT_EQ(::access("/tmp/pc-transfer-never-written", F_OK), -1);
}

}  // namespace
}  // namespace pc::hostsim
