// A host sends every kind of message through the library's exports, signed in against the
// development node: the prompts of failed sends, the size limit of local attachments, and the
// records the node receives for locations, forwards and media already uploaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "send_host.h"
#include "signed_in_suite.h"
#include "tools/devnode/platform_auth_routes.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace send_abi;

// Builds host-side message JSON by element type, pushes it through MsgSend and checks three views
// of the outcome: the changed-message events, the row in the account's database and the request
// body the node logged. The suite shares one signed-in host, so the tests keep apart by using
// their own conversation and message ids. A test registers its conversation with Detail and
// scripts the node's refusals before it sends, because the node's answer decides how the send
// ends. A zero code from Send does not mean delivery: the result arrives later as an event, with
// status 2 for sent and 3 for failed.
constexpr const char* kKindsAccount = "acc-kinds";
// 100 * 1024 * 1024 bytes, the largest local file that still passes; one byte more is refused.
constexpr int64_t kLimit = 104'857'600;

class MsgSendKindsThroughTheLibrary : public SignedInSuite<MsgSendKindsThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kKindsAccount;

 protected:
  // Fills the fields common to the kinds sent here and leaves the element out. The caller adds the
  // object that matches elemType, such as textElem for 1 or fileElem for 6; a location (7) without
  // its element is refused with 50110.
  static json Msg(const std::string& msgId, const std::string& convId, int elemType, int32_t convType = 100) {
    return json{{"msgId", msgId},     {"nodeId", "n1"},       {"convId", convId},
                {"convType", convType}, {"spaceId", "main"}, {"elemType", elemType}};
  }
  static json Text(const std::string& msgId, const std::string& convId, const std::string& text, int32_t convType = 100) {
    json m = Msg(msgId, convId, 1, convType);
    m["textElem"] = {{"text", text}};
    return m;
  }
  // A sparse file of `size` bytes in a folder of this test.
  static std::string File(const std::string& name, int64_t size) {
    // The process id keeps two test runs on one machine out of each other's files.
    // TearDownTestSuite builds the same path again, so the two expressions must stay equal.
    const fs::path dir = fs::temp_directory_path() / ("pc_send_kinds_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path p = dir / name;
    // resize_file works on an existing file, so the stream first creates it, or empties one left
    // by an earlier call with the same name.
    std::ofstream(p).close();
    // Sets the length without writing the bytes, which keeps files of 100 and 200 MiB quick to
    // make.
    fs::resize_file(p, static_cast<uintmax_t>(size));
    return p.string();
  }
  static void TearDownTestSuite() {
    // With an error code remove_all does not throw on a file system error, so the base class still
    // gets to tear down the host.
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("pc_send_kinds_" + std::to_string(::getpid())), ignored);
    SignedInSuite::TearDownTestSuite();
  }
  // Content may be absent; an empty string then stands for it. Failure messages print this raw
  // text, which stays readable when it is not JSON.
  static std::string RawContent(const protocol::sdkws::MsgData& body) { return body.Content ? *body.Content : ""; }
  // The false argument turns off parse exceptions: bad text yields a discarded value here instead
  // of an exception from the parser.
  static json Content(const protocol::sdkws::MsgData& body) { return json::parse(RawContent(body), nullptr, false); }
  static json Ex(const protocol::sdkws::MsgData& body) { return json::parse(body.Ex, nullptr, false); }
};

TEST_F(MsgSendKindsThroughTheLibrary, EachRefusalReachesTheHostFailedWithItsPrompt) {
  Detail(*host, 100, "peer-p");
  // The error text is weighed before the code. 9999 with err_peer_ban_msg gives the ban prompt by
  // its text, while 1308 with "x y" gets the same prompt by its code. 1302 appears twice: with
  // "rejected" it has a prompt, with "err_sys" it has none.
  const struct {
    const char* name;
    devnode::AnswerStep answer;
    const char* prompt;  // nullptr: none
  } cases[] = {
      {"banned by its text", devnode::AnswerStep::Error(9999, "err_peer_ban_msg"),
       "This user is banned. You cannot send messages."},
      {"banned by its code", devnode::AnswerStep::Error(1308, "x y"), "This user is banned. You cannot send messages."},
      {"rejected", devnode::AnswerStep::Error(1302, "rejected"), "Message sent but rejected"},
      {"not friends", devnode::AnswerStep::Error(1303, "no friend"), "You are not friends yet"},
      {"peer deleted", devnode::AnswerStep::Error(1307, "gone"), "This user has been deleted. You cannot send messages."},
      {"group silenced", devnode::AnswerStep::Error(1403, "muted"), "Group is silenced"},
      {"blocked words", devnode::AnswerStep::Error(1, "err_sensitive"), "Message contains blocked words Report"},
      {"system error", devnode::AnswerStep::Error(1302, "err_sys"), nullptr},
  };
  // One answer per case, in table order. The loop below waits for a case's failure before it sends
  // the next, so answer and message stay paired.
  std::vector<devnode::AnswerStep> script;
  for (const auto& c : cases) script.push_back(c.answer);
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, script);
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m-prompt-" + std::to_string(i++);
    // The call itself succeeds: the node's refusal comes after the answer and shows up as the
    // status 3 event.
    ASSERT_EQ(Send(*host, Text(id, "peer-p", c.name)).code(), 0);
    const auto failed = WaitChanged(*host, id, 3);
    ASSERT_TRUE(failed);
    // The key itself must be missing; an empty prompt object would fail this check.
    if (!c.prompt) {
      EXPECT_FALSE(failed->contains("prompt")) << failed->dump();
      continue;
    }
    EXPECT_EQ((*failed)["prompt"]["text"], c.prompt);
    // Kept with the stored copy.
    const auto stored = Stored(*host, 100, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::parse(stored->localEx)["prompt"]["text"], c.prompt);
  }
}

TEST_F(MsgSendKindsThroughTheLibrary, BlockedWordsInAGroupLinkToItsReport) {
  Detail(*host, 101, "g1");
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1, "err_sensitive")});
  ASSERT_EQ(Send(*host, Text("m-blocked", "g1", "bad words", 101)).code(), 0);
  const auto failed = WaitChanged(*host, "m-blocked", 3);
  ASSERT_TRUE(failed);
  const json& prompt = (*failed)["prompt"];
  EXPECT_EQ(prompt["text"], "Message contains blocked words Report");
  EXPECT_EQ(prompt["langKey"], "err_sensitive");
  ASSERT_EQ(prompt["actions"].size(), 1u) << prompt.dump();
  // The action covers the word "Report" in the prompt text. "Message contains blocked words " is
  // 31 characters long, so the word starts at 31 and, with 6 letters, ends before 37.
  EXPECT_EQ(prompt["actions"][0]["start"], 31);
  EXPECT_EQ(prompt["actions"][0]["end"], 37);
  EXPECT_EQ(prompt["actions"][0]["type"], 2);
  EXPECT_EQ(prompt["actions"][0]["content"]["url"],
            "veyra://tool/report/create?targetId=g1&targetName=g1&targetType=2");
}

// A token error gets no prompt: the tokens are refreshed instead.
TEST_F(MsgSendKindsThroughTheLibrary, ATokenErrorGetsNoPromptAndRefreshesTheTokens) {
  Detail(*host, 100, "peer-t");
  // Counted before the send, since the shared host may have refreshed its tokens earlier. The
  // check below asks for a higher count, not for a fixed number.
  const size_t refreshes = host->node().auth().Count("POST", devnode::kRefreshRoutePath);
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1501, "token expired")});
  ASSERT_EQ(Send(*host, Text("m-token", "peer-t", "stale token")).code(), 0);
  const auto failed = WaitChanged(*host, "m-token", 3);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->contains("prompt")) << failed->dump();
  // The refresh is not ordered against the failed event, so the count is polled.
  EXPECT_TRUE(SignedInHost::WaitUntil(
      [&] { return host->node().auth().Count("POST", devnode::kRefreshRoutePath) > refreshes; }));
}

// The host sends the failed message again as it got it, prompt included: the prompt goes, from the
// message and from its stored copy.
TEST_F(MsgSendKindsThroughTheLibrary, SendingAgainClearsThePrompt) {
  Detail(*host, 100, "peer-r");
  // A single scripted refusal, used up by the first send; the second one gets the node's ordinary
  // answer and can succeed.
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1303, "no friend")});
  ASSERT_EQ(Send(*host, Text("m-again", "peer-r", "try twice")).code(), 0);
  auto failed = WaitChanged(*host, "m-again", 3);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->contains("prompt"));
  json again = *failed;
  // Only the status is changed. The prompt stays in the JSON handed back, so its absence later
  // shows that the core removed it.
  again["status"] = 1;
  ASSERT_EQ(Send(*host, again).code(), 0);
  // The first attempt ended with status 3, so waiting for status 2 cannot pick up its event by
  // mistake.
  const auto sent = WaitChanged(*host, "m-again", 2);
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->contains("prompt")) << sent->dump();
  const auto stored = Stored(*host, 100, "m-again");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 2);
  // This parse throws on an empty string, so localEx must still hold JSON once the prompt is gone.
  EXPECT_FALSE(json::parse(stored->localEx).contains("prompt")) << stored->localEx;
}

TEST_F(MsgSendKindsThroughTheLibrary, LocalAttachmentsUpToOneHundredMiB) {
  Detail(*host, 100, "peer-l");
  auto video = [](const std::string& id, const std::string& videoPath) {
    json m = Msg(id, "peer-l", 5);
    m["videoElem"] = {{"videoPath", videoPath}, {"snapshotPath", File("cover.jpg", 1024 * 1024)}, {"duration", 3}};
    return m;
  };
  // Other tests send through the same host, so the check further down compares with this count.
  const size_t sendsBefore = SendRequests(*host);
  // Within the limit: past the size check, into the media store, uploaded and sent.
  const Envelope within = Send(*host, video("m-within", File("exact.mp4", kLimit)));
  ASSERT_EQ(within.code(), 0) << within.text;
  const auto sentWithin = WaitSentBody(*host, "m-within", "peer-l");
  ASSERT_TRUE(sentWithin);
  EXPECT_EQ(sentWithin->ContentType, 104);
  EXPECT_TRUE(WaitChanged(*host, "m-within", 2));

  // 104,857,601 bytes, one over the limit. The cover is 1 MiB in both messages, so the video alone
  // makes the difference.
  const Envelope over = Send(*host, video("m-over", File("over.mp4", kLimit + 1)));
  EXPECT_EQ(over.code(), 50134) << over.text;
  EXPECT_EQ(over.strCode(), "err_file_oversize");
  // Reported before the answer, stored failed.
  const auto changed = Changed(*host, "m-over");
  // Read without waiting, because the event has to be there when Send returns; exactly one means
  // the failure is not reported twice.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["status"], 3);
  EXPECT_EQ(changed[0]["prompt"]["text"], "File size exceeds the 100MB limit");
  const auto stored = Stored(*host, 100, "m-over");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 3);
  EXPECT_EQ(SendRequests(*host), sendsBefore + 1) << "only the message within the limit went out";

  // Uploaded already: its local size does not matter.
  json file = Msg("m-uploaded-big", "peer-l", 6);
  // Both the stated size and the real file are 209,715,200 bytes, twice the limit. The objectId is
  // what lets the message through.
  file["fileElem"] = {{"fileName", "big.bin"},
                      {"fileSize", kLimit * 2},
                      {"path", File("big.bin", kLimit * 2)},
                      {"objectId", "obj-big-1"},
                      {"providerId", "prov-1"}};
  ASSERT_EQ(Send(*host, file).code(), 0);
  const auto body = WaitSentBody(*host, "m-uploaded-big", "peer-l");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->ContentType, 105);
  EXPECT_EQ(Content(*body)["objectId"], "obj-big-1");
  EXPECT_TRUE(WaitChanged(*host, "m-uploaded-big", 2));
}

TEST_F(MsgSendKindsThroughTheLibrary, ALocationIsSent) {
  Detail(*host, 100, "peer-loc");
  json loc = Msg("m-loc", "peer-loc", 7);
  loc["locationElem"] = {{"title", "Harbour"}, {"desc", "Pier 3"}, {"longitude", 4.5}, {"latitude", 51.25}};
  ASSERT_EQ(Send(*host, loc).code(), 0);
  const auto body = WaitSentBody(*host, "m-loc", "peer-loc");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->ContentType, 109);
  const json content = Content(*body);
  // The host's "desc" travels under the name "description".
  EXPECT_EQ(content["description"], "Pier 3") << RawContent(*body);
  // 4.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(content["longitude"], 4.5);
  EXPECT_TRUE(WaitChanged(*host, "m-loc", 2));

  // Type 7 with no locationElem: refused in the answer to the call itself.
  json none = Msg("m-loc-none", "peer-loc", 7);
  EXPECT_EQ(Send(*host, none).code(), 50110);
}

// Forwards of messages that were never downloaded carry only uploaded object ids.
TEST_F(MsgSendKindsThroughTheLibrary, ForwardsGoByTheirUploadedObjects) {
  Detail(*host, 100, "peer-f");
  auto fwd = [](const std::string& id, int elemType) {
    json m = Msg(id, "peer-f", elemType);
    m["isFwd"] = true;
    // The blanks around the source id are deliberate: the node must receive it trimmed, as
    // "src-m-fwd-image" for the image.
    m["fwdFromMsgId"] = " src-" + id + " ";
    return m;
  };
  json image = fwd("m-fwd-image", 3);
  // largeImage carries no originMd5 of its own; largeOriginMd5 supplies it for the source picture.
  // The thumbnail brings its own.
  image["imageElem"] = {{"largeOriginMd5", "md5-large"},
                        {"largeImage", {{"objectId", "obj-large"}, {"providerId", "p1"}, {"width", 640}, {"height", 480}, {"size", 9000}}},
                        {"thumbImage", {{"objectId", "obj-thumb"}, {"originMd5", "md5-thumb"}, {"width", 64}, {"height", 48}}}};
  json folder = fwd("m-fwd-folder", 17);
  folder["folderElem"] = {{"fileName", "docs"}, {"fileSize", 4096}, {"objectId", "obj-docs"}};
  json file = fwd("m-fwd-file", 6);
  file["fileElem"] = {{"fileName", "a.pdf"}, {"fileSize", 10}, {"objectId", "obj-pdf"}};
  for (const json* m : {&image, &folder, &file}) ASSERT_EQ(Send(*host, *m).code(), 0) << m->dump();

  const auto img = WaitSentBody(*host, "m-fwd-image", "peer-f");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->ContentType, 102);
  const json pic = Content(*img);
  // The one large image fills both sourcePicture and bigPicture.
  EXPECT_EQ(pic["sourcePicture"]["objectId"], "obj-large") << RawContent(*img);
  EXPECT_EQ(pic["sourcePicture"]["originMd5"], "md5-large");
  EXPECT_EQ(pic["sourcePicture"]["type"], "image/jpeg");
  EXPECT_EQ(pic["bigPicture"]["objectId"], "obj-large");
  EXPECT_EQ(pic["bigPicture"]["width"], 640);
  EXPECT_EQ(pic["snapshotPicture"]["objectId"], "obj-thumb");
  EXPECT_EQ(pic["snapshotPicture"]["originMd5"], "md5-thumb");
  // obj-large is listed once although two pictures use it. The whole object is compared, so an
  // additional key such as vyElemType would fail here.
  EXPECT_EQ(Ex(*img), json({{"fwdFromMsgId", "src-m-fwd-image"}, {"objectIds", json::array({"obj-large", "obj-thumb"})}}));

  const auto dir = WaitSentBody(*host, "m-fwd-folder", "peer-f");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->ContentType, 105);
  // A folder shares content type 105 with a plain file. vyElemType 17 in Ex is what tells them
  // apart.
  EXPECT_EQ(Ex(*dir),
            json({{"vyElemType", 17}, {"fwdFromMsgId", "src-m-fwd-folder"}, {"objectIds", json::array({"obj-docs"})}}));
  EXPECT_EQ(Content(*dir)["fileName"], "docs");

  const auto pdf = WaitSentBody(*host, "m-fwd-file", "peer-f");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->ContentType, 105);
  EXPECT_EQ(Ex(*pdf)["fwdFromMsgId"], "src-m-fwd-file");
  for (const char* id : {"m-fwd-image", "m-fwd-folder", "m-fwd-file"}) EXPECT_TRUE(WaitChanged(*host, id, 2)) << id;
  // The folder comes back to the host as a folder.
  EXPECT_EQ((*WaitChanged(*host, "m-fwd-folder", 2))["elemType"], 17);
}

TEST_F(MsgSendKindsThroughTheLibrary, AVideoIsTypedByItsFileExtension) {
  Detail(*host, 100, "peer-v");
  json video = Msg("m-video-type", "peer-v", 5);
  // The file must exist: a local path is copied into the media store before the send.
  video["videoElem"] = {{"videoPath", File("clip.final.MOV", 2048)}, {"videoObjectId", "obj-clip"}, {"duration", 7}};
  ASSERT_EQ(Send(*host, video).code(), 0);
  const auto body = WaitSentBody(*host, "m-video-type", "peer-v");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->ContentType, 104);
  // The part after the last dot counts, in lower case: "clip.final.MOV" gives "mov", not
  // "final.mov".
  EXPECT_EQ(Content(*body)["videoType"], "mov") << RawContent(*body);
}

// A prompt is stored by its key: a failed message found again after the host changed the language
// shows its prompt in the new one.
TEST_F(MsgSendKindsThroughTheLibrary, AStoredPromptIsShownInTheLanguageOfTheMoment) {
  Detail(*host, 100, "peer-lang");
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Error(1303, "no friend")});
  ASSERT_EQ(Send(*host, Text("m-lang", "peer-lang", "lingua franca")).code(), 0);
  ASSERT_TRUE(WaitChanged(*host, "m-lang", 3));
  // Searches the local store for the word in m-lang's text and returns the prompt text of the one
  // hit, so the stored row is turned into a host message afresh on each call.
  const auto foundPrompt = [] {
    const json params{{"nodeId", "n1"}, {"spaceId", "main"},   {"convId", "peer-lang"},
                      {"convType", 100}, {"keyword", "lingua"}, {"bizTypeMask", 1}};
    auto r = host->lib().CallAsync("MsgSearchLocal", params.dump().c_str(), host->Ctx("t-lang").c_str());
    if (r.envelopes.size() != 1) return std::string("no answer");
    const json d = json::parse(r.only().data(), nullptr, false);
    // An answer of another shape is returned as it came, so the failed comparison prints it.
    if (!d.is_array() || d.size() != 1 || d[0]["list"].size() != 1) return r.only().data();
    return d[0]["list"][0]["prompt"].value("text", std::string("no prompt"));
  };
  EXPECT_EQ(foundPrompt(), "You are not friends yet");
  ASSERT_EQ(host->lib().CallText("SetLanguageType", R"({"language":"zh-CN"})", "t-lang"), "");
  EXPECT_EQ(foundPrompt(), "你们还不是好友");
  // The language belongs to the shared host, so English is set again for the tests that expect
  // English prompts. The checks before it that follow the switch do not abort the test, so this
  // line still runs when they fail.
  EXPECT_EQ(host->lib().CallText("SetLanguageType", R"({"language":"en-US"})", "t-lang"), "");
  EXPECT_EQ(foundPrompt(), "You are not friends yet");
}

}  // namespace
}  // namespace pc::hostsim
