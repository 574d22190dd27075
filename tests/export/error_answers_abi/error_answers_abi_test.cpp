// A failed call answers the code its error carries and says why: the store's own "not found" is an
// unknown error whose message names what was not found, a coded error keeps its code, a directory
// is no file to upload, and a refused download names the status it was refused with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/object_store.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

class ErrorAnswersThroughTheLibrary : public SignedInSuite<ErrorAnswersThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-errors";
};

TEST_F(ErrorAnswersThroughTheLibrary, FailedCallsAnswerTheirCodeAndReason) {
  const std::filesystem::path folder = host->baseDir() / "a-folder";
  std::filesystem::create_directories(folder);
  const std::string provider = devnode::ObjectStore::kProviderId;
  const json textMsg{{"nodeId", "n1"}, {"convType", 100}, {"elemType", 1}, {"textElem", {{"text", "hi"}}}};
  const json target{{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", "p-unknown"}};
  const struct {
    const char* call;
    json params;
    int64_t code;
    const char* strCode;
    const char* reason;  // a part of the message
  } cases[] = {
      {"MsgDelete",
       {{"spaceId", "main"}, {"convId", "p-none"}, {"convType", 100}, {"msgIds", "m-none"}},
       50999, "err_core_unknown", "record not found GetMessage failed"},
      {"MsgRevoke",
       {{"msgId", "m-none"}, {"nodeId", "n1"}, {"spaceId", "main"}, {"convId", "p-none"}, {"convType", 100},
        {"elemType", 1}},
       50999, "err_core_unknown", "record not found GetConversation failed"},
      {"MsgCleanLocalConv",
       {{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", "p-none"}, {"isLocal", "1"}},
       50999, "err_core_unknown", "record not found GetConversation failed"},
      // A coded error keeps its code: the conversation the node does not know either. A batch send
      // answers only what its sends answer: a conversation missing from the store is asked of the
      // node, and a task row that is missing is no error (the run goes on with its own copy).
      {"MsgBatchSend",
       {{"conv", json::array({target}).dump()}, {"msg", textMsg.dump()}},
       10002, "SDKERR_10002", "Invalid input arguments"},
      {"ObjectUploadLocal", {{"path", folder.string()}}, 50126, "err_file_local", ""},
      {"ObjectDownloadLocal", {{"providerId", provider}, {"objectKey", "o-missing/0"}}, 50999, "err_core_unknown",
       "download http 404"},
      {"GetAvatar", {{"providerId", provider}, {"objectKey", "av-missing/0"}}, 50999, "err_core_unknown",
       "download http 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const Envelope answer =
        host->lib().CallAsync(c.call, c.params.dump().c_str(), host->Ctx(std::string("t-") + c.call).c_str()).only();
    EXPECT_EQ(answer.code(), c.code) << answer.text;
    EXPECT_EQ(answer.strCode(), c.strCode) << answer.text;
    EXPECT_NE(answer.message().find(c.reason), std::string::npos) << answer.text;
    EXPECT_EQ(answer.message().find(" |"), std::string::npos) << "no call stack reaches the host: " << answer.text;
  }
}

}  // namespace
}  // namespace pc::hostsim
