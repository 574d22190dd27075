// The draft calls answer drafts through the C boundary, the text splitting calls answer their
// pieces, and revoke and delete notices reach the host with the stored message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include "compat/vymodel/conversation.h"
#include "signed_in_host.h"
#include "tools/jsonx/jsonx.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

// Covers three groups of calls through the C boundary: building message drafts, splitting long
// texts, and the events that follow a revoke or delete notice. Draft calls are synchronous and
// answer bare JSON, either the draft or an object with an error text, and some also write files
// under the media_temp folder, which the tests check on disk. The notice tests work the other way
// round: the node pushes a message, the test waits for the host's event, and only then is the
// notice pushed. One host, signed in once, serves the whole suite, so tests keep apart by using
// their own fixture folders and conversation ids.
constexpr const char* kCreateAccount = "acc-drafts";

class DraftsThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    ASSERT_EQ(host->Start(), "");
    // Has to be taken between Start and SignIn, because the suite signs in only once. The first
    // test compares the stored text later.
    notSignedIn = new std::string(host->lib().CallSync("MsgCreateTextSync", R"({"text":"x"})", host->Ctx().c_str()));
    ASSERT_EQ(host->SignIn(kCreateAccount), "");
  }
  static void TearDownTestSuite() {
    // Signing out needs a living host, so it comes before the delete.
    EXPECT_EQ(host->SignOut(), "");
    delete host;
    host = nullptr;
    delete notSignedIn;
  }
  void SetUp() override {
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
    // A folder named after the running test keeps fixture files of different tests apart in the
    // shared base folder.
    files_ = host->baseDir() / ("fixtures-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(files_);
  }

  static json Call(const std::string& name, const json& params) { return CallText(name, params.dump()); }
  // Text that is no JSON comes back as a discarded value, so a bad answer fails in the test's
  // comparison and not by an exception.
  static json CallText(const std::string& name, const std::string& params) {
    const std::string answer = host->lib().CallSync(name, params.c_str(), host->Ctx().c_str());
    return json::parse(answer, nullptr, false);
  }
  std::filesystem::path Write(const std::string& rel, const std::string& bytes) const {
    const auto p = files_ / rel;
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream closes at the end of the statement, so the file is complete before a
    // draft call reads or measures it.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::filesystem::path MediaTempRoot() { return host->baseDir() / "dev" / "app_shared" / "media_temp"; }
  // Gives the node the details of a conversation. The notice tests do this before they push the
  // first message of that conversation.
  static void Detail(const std::string& convId, const std::string& showName) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = 100;
    vo.convId = convId;
    vo.showName = showName;
    host->node().messaging().details().Set(vo, devnode::DetailAnswer{});
  }
  // A plan for a text message to the signed-in account. The content is a JSON text of its own, and
  // seq is the number by which a delete notice can name the message later.
  static devnode::MsgPlan Text(const std::string& convId, const std::string& msgId, const std::string& text,
                               int64_t seq) {
    devnode::MsgPlan m;
    m.convId = convId;
    m.clientMsgID = msgId;
    m.recvID = kCreateAccount;
    m.seq = seq;
    m.content = jsonx::Raw{json{{"text", text}}.dump()};
    return m;
  }
  static void Push(std::vector<devnode::MsgPlan> msgs) {
    devnode::PushPlan push;
    // Reads the first message, so msgs must not be empty, and it must stay ahead of the move in
    // the next line.
    push.operationID = "op-" + msgs.front().clientMsgID;
    push.msgs = std::move(msgs);
    ASSERT_TRUE(host->node().wss().Push(push));
  }
  // Waits for an event about one message. A negative status accepts any status; otherwise an event
  // without a status counts as -1 and does not match. If no such event comes, the result is a null
  // json, which the callers check before they read fields.
  static json EventFor(const std::string& name, const std::string& msgId, int status) {
    auto e = host->WaitForEventWhere(name, [&](const Envelope& env) {
      auto j = json::parse(env.data(), nullptr, false);
      // The object check comes first because value() throws on anything that is not an object.
      return j.is_object() && j.value("msgId", "") == msgId && (status < 0 || j.value("status", -1) == status);
    });
    return e ? json::parse(e->data()) : json();
  }

  static SignedInHost* host;
  static std::string* notSignedIn;
  std::filesystem::path files_;
};
SignedInHost* DraftsThroughTheLibrary::host = nullptr;
std::string* DraftsThroughTheLibrary::notSignedIn = nullptr;

TEST_F(DraftsThroughTheLibrary, TextDraftsCarryNoConversation) {
  EXPECT_EQ(json::parse(*notSignedIn), json({{"error", "Not signed in"}}));

  // The library's own adjusted clock, not the system's, since the draft's timestamp is compared
  // with readings taken just before and after it.
  const auto clock = [] { return std::stoll(host->lib().CallSync("GetAdjustedNowUnixMilliSync", "{}", host->Ctx().c_str())); };
  const int64_t before = clock();
  const json d = Call("MsgCreateTextSync", {{"text", "hello"},
                                            {"trans", true},
                                            {"destLang", " en "},
                                            {"atUserList", "u1"},
                                            {"atAccountInfoList", "[]"},
                                            {"refMessage", nullptr}});
  const int64_t after = clock();
  ASSERT_TRUE(d.is_object()) << d.dump();
  EXPECT_TRUE(std::regex_match(d.value("msgId", ""), std::regex("[0-9a-f]{32}"))) << d.dump();
  EXPECT_EQ(d["timestamp"], d["clientTime"]);
  EXPECT_GE(d["timestamp"].get<int64_t>(), before);
  EXPECT_LE(d["timestamp"].get<int64_t>(), after);
  EXPECT_EQ(d["sender"], kCreateAccount);
  EXPECT_EQ(d["nodeId"], "");
  EXPECT_EQ(d["convId"], "");
  EXPECT_EQ(d["convType"], 0);
  // The node and conversation ids are present but empty, while the space key is left out
  // altogether.
  EXPECT_FALSE(d.contains("spaceId"));
  EXPECT_EQ(d["status"], 0);
  EXPECT_EQ(d["isSelf"], true);
  EXPECT_EQ(d["elemType"], 1);
  EXPECT_EQ(d["atUserList"], "u1");
  // Compared as a whole, so extra keys would fail. The language is trimmed from " en " to "en",
  // the null refMessage leaves no key behind, and atUserList stands on the message itself, not in
  // here.
  EXPECT_EQ(d["textElem"], json({{"text", "hello"}, {"trans", true}, {"destLang", "en"}, {"atAccountInfoList", "[]"}}));

  // The quote as a JSON text holding the quoted message.
  const json quoted = {{"msgId", "q-1"}, {"sender", "peer"}, {"textElem", {{"text", "earlier"}}}};
  // The quote goes in as a text, but comes back as an object inside textElem, with its id repeated
  // as refMsgId. The type stays that of a text, 1.
  const json ref = Call("MsgCreateReferenceSync", {{"text", "answer"}, {"refMessage", quoted.dump()}});
  EXPECT_EQ(ref["elemType"], 1) << ref.dump();
  EXPECT_EQ(ref["textElem"]["refMsgId"], "q-1");
  EXPECT_EQ(ref["textElem"]["refMessage"]["textElem"]["text"], "earlier");
  EXPECT_EQ(Call("MsgCreateReferenceSync", {{"text", "answer"}}), json({{"error", "refMessage required"}}));
}

TEST_F(DraftsThroughTheLibrary, MediaLocationAndForwardDrafts) {
  const auto sound = Write("voice.m4a", std::string(321, 's'));
  const auto file = Write("docs/report.pdf", std::string(42, 'f'));
  Write("tree/a.txt", std::string(10, 'a'));
  Write("tree/sub/b.txt", std::string(5, 'b'));
  // Kept as a string because its length is needed for the folder size below.
  const std::string linkTarget = file.string();
  std::filesystem::create_symlink(linkTarget, files_ / "tree" / "link");

  const json s = Call("MsgCreateSoundSync", {{"soundPath", sound}, {"duration", 12}});
  EXPECT_EQ(s["elemType"], 4) << s.dump();
  // The object id is the draft's own message id with a suffix for the kind of media, so it can
  // only be worked out from the answer.
  EXPECT_EQ(s["soundElem"], json({{"path", sound}, {"objectId", s["msgId"].get<std::string>() + "-sound"},
                                  {"duration", 12}, {"dataSize", 321}}));

  const json f = Call("MsgCreateFileSync", {{"filePath", file}});
  EXPECT_EQ(f["elemType"], 6) << f.dump();
  EXPECT_EQ(f["fileElem"], json({{"fileName", "report.pdf"}, {"fileSize", 42}, {"path", file}, {"localPath", file},
                                 {"objectId", f["msgId"].get<std::string>() + "-file"}}));

  const json d = Call("MsgCreateFolderSync", {{"filePath", files_ / "tree"}});
  EXPECT_EQ(d["elemType"], 17) << d.dump();
  // The size adds up the whole tree: 10 bytes of a.txt and 5 of sub/b.txt make 15. The link counts
  // with the length of its target path and is not followed, or the 42 bytes of report.pdf would be
  // in the sum.
  EXPECT_EQ(d["folderElem"], json({{"fileName", "tree"}, {"fileSize", 15 + static_cast<int64_t>(linkTarget.size())},
                                   {"path", files_ / "tree"}, {"objectId", d["msgId"].get<std::string>() + "-folder"}}));

  const json l = Call("MsgCreateLocationSync", {{"title", "Pier"}, {"desc", "Dock"}, {"longitude", 13.5}, {"latitude", -52.25}});
  EXPECT_EQ(l["elemType"], 7);
  EXPECT_EQ(l["locationElem"], json({{"title", "Pier"}, {"desc", "Dock"}, {"longitude", 13.5}, {"latitude", -52.25}}));

  // A received message with fields a forward must not take over, such as its sender, conversation
  // and atUserList, next to the file content that it must keep.
  const json original = {{"msgId", " m-orig "}, {"nodeId", "n1"}, {"convId", "c9"}, {"convType", 100},
                         {"timestamp", 1}, {"sender", "peer"}, {"tSeq", 3}, {"uiSeq", 3}, {"status", 2},
                         {"isSelf", false}, {"isRemind", false}, {"elemType", 6}, {"atUserList", "x"},
                         {"fileElem", {{"fileName", "a.zip"}, {"objectId", "obj-1"}, {"fileSize", 9}}},
                         {"senderAvatar", json::object()}};
  const json fwd = Call("MsgCreateForwardSync", {{"message", original}});
  EXPECT_EQ(fwd["elemType"], 6) << fwd.dump();
  EXPECT_EQ(fwd["isFwd"], true);
  // The draft points back to the original by its trimmed id, " m-orig " becoming "m-orig".
  EXPECT_EQ(fwd["fwdFromMsgId"], "m-orig");
  EXPECT_EQ(fwd["sender"], kCreateAccount);
  EXPECT_EQ(fwd["convId"], "");
  EXPECT_FALSE(fwd.contains("atUserList"));
  // The file content is carried over unchanged, including objectId "obj-1", so no new object id is
  // made from the draft's id.
  EXPECT_EQ(fwd["fileElem"], original["fileElem"]);
  EXPECT_EQ(Call("MsgCreateForwardSync", json::object()), json({{"error", "message required"}}));
}

TEST_F(DraftsThroughTheLibrary, LongTextsBecomeFilesAndRefusalsAreErrors) {
  // At 4097 characters the text call answers a file draft, elemType 6 instead of 1. The file name
  // shown tells the number of characters, while the name on disk is built from the message id.
  const std::string text = std::string(4097, 'L');
  const json d = Call("MsgCreateTextSync", {{"text", text}});
  ASSERT_EQ(d.value("elemType", 0), 6) << d.dump().substr(0, 200);
  const std::string path = d["fileElem"]["path"];
  EXPECT_EQ(d["fileElem"]["fileName"], "4097 characters.txt");
  EXPECT_EQ(std::filesystem::path(path), MediaTempRoot() / (d["msgId"].get<std::string>() + "_longtext.txt"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the nine permission bits: the owner may write, everybody may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 4097);

  // Parameters that cannot be parsed get the same error as a missing image path.
  EXPECT_EQ(CallText("MsgCreateImageSync", "{not json"), json({{"error", "image path required"}}));
  // A temporary root that cannot hold the draft's directory.
  const auto pic = Write("pic.png", "png");
  // A plain file is put where the folder was. No directory can be made below a file whatever the
  // user's rights, which a test based on permissions could not promise.
  std::filesystem::remove_all(MediaTempRoot());
  { std::ofstream(MediaTempRoot()) << "in the way"; }
  const json refused = Call("MsgCreateImageSync", {{"originImage", {{"path", pic}}}});
  // Removed at once, as the image call that follows needs a root it can create folders in, and so
  // do later tests in this process.
  std::filesystem::remove(MediaTempRoot());
  // rfind with position 0 looks only at the start, so this checks the prefix and leaves the
  // system's own error text open.
  EXPECT_EQ(refused.value("error", "").rfind("mkdir image temp: ", 0), 0u) << refused.dump();
  // With a usable root a file that is no picture is refused by the decoder.
  EXPECT_EQ(Call("MsgCreateImageSync", {{"originImage", {{"path", pic}}}}).value("error", "").rfind("image: ", 0), 0u);
  // A video without a cover needs no image code.
  EXPECT_EQ(Call("MsgCreateVideoSync", {{"videoPath", files_ / "none.mp4"}}).value("elemType", 0), 5);
}

// A PNG of w x h, opaque grey.
std::string PngOf(int w, int h) {
  std::string out;
  // Four bytes for each pixel. The cast makes the product a size_t from the first step, so large
  // sizes do not overflow int.
  const std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 128);
  // The encoder hands its output to a plain C callback, so the lambda captures nothing and gets
  // the string through the context pointer. Appending works however many pieces the data comes in.
  stbi_write_png_to_func([](void* ctx, void* data, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), n); },
                         &out, w, h, 4, px.data(), w * 4);
  return out;
}

TEST_F(DraftsThroughTheLibrary, ImageDraftsCarryTheWrittenVariants) {
  // The size is chosen so that both variants must shrink. The thumbnail is 220 wide, and 1400 *
  // 220 / 2600 = 118.46 gives a height of 118. The large image is 1280 high, and 2600 * 1280 /
  // 1400 = 2377.14 gives a width of 2377.
  const auto pic = Write("wide.png", PngOf(2600, 1400));
  for (const bool original : {false, true}) {
    SCOPED_TRACE(original);
    const json d = Call("MsgCreateImageSync", {{"originImage", {{"path", pic}}}, {"isOriginal", original}});
    ASSERT_EQ(d.value("elemType", 0), 3) << d.dump();
    const std::string id = d["msgId"];
    const json& thumb = d["imageElem"]["thumbImage"];
    // isOriginal decides which main image is filled: originImage with the full 2600 x 1400, or
    // largeImage with the reduced size. The thumbnail is expected in both cases.
    const json& main = d["imageElem"][original ? "originImage" : "largeImage"];
    const auto dir = MediaTempRoot() / id;
    EXPECT_EQ(thumb["width"], 220);
    EXPECT_EQ(thumb["height"], 118);
    // The size in the draft must be that of the written file, not of the source picture.
    EXPECT_EQ(thumb["size"], std::filesystem::file_size(dir / (id + "-thumb.jpg")));
    EXPECT_LE(thumb["size"].get<int64_t>(), 10240);
    EXPECT_EQ(main["width"], original ? 2600 : 2377);
    EXPECT_EQ(main["height"], original ? 1400 : 1280);
    EXPECT_EQ(main["size"], std::filesystem::file_size(dir / (id + (original ? "-origin.jpg" : "-large.jpg"))));
  }
  // A video cover is the snapshot under 10240 bytes.
  const json v = Call("MsgCreateVideoSync", {{"videoPath", files_ / "clip.mp4"}, {"snapshotImage", {{"path", pic}}}});
  ASSERT_EQ(v.value("elemType", 0), 5) << v.dump();
  const std::string vid = v["msgId"];
  EXPECT_EQ(v["videoElem"]["snapshotPath"], (MediaTempRoot() / vid / (vid + "-snapshot.jpg")).string());
  EXPECT_EQ(v["videoElem"]["snapshotWidth"], 220);
  EXPECT_LE(v["videoElem"]["snapshotSize"].get<int64_t>(), 10240);
}

TEST_F(DraftsThroughTheLibrary, TextSplitting) {
  EXPECT_EQ(host->lib().CallSync("MsgSplitMsgTextSync", "{}", host->Ctx().c_str()), "[]");
  EXPECT_EQ(host->lib().CallSync("MsgGetMaxSplitTextLenSync", "{}", host->Ctx().c_str()), "3000");
  // 6001 characters at 3000 a piece give 3000, 3000 and 1, so three pieces, the last holding a
  // single "p".
  const json pieces = Call("MsgSplitMsgTextSync", {{"params", {{"text", std::string(6001, 'p')}, {"atAccountInfoList", "[1]"}}}});
  ASSERT_TRUE(pieces.is_array()) << pieces.dump().substr(0, 200);
  ASSERT_EQ(pieces.size(), 3u);
  // The account list given with the whole text is also on this last piece, and the atUserList that
  // was not given is answered as an empty string.
  EXPECT_EQ(pieces[2], json({{"text", "p"}, {"atAccountInfoList", "[1]"}, {"atUserList", ""}}));
}

TEST_F(DraftsThroughTheLibrary, RevokeAndDeleteNoticesCarryTheStoredMessage) {
  Detail("peer-rv", "Rae");
  Push({Text("peer-rv", "rv-text", "take this back", 1)});
  // Waiting here makes sure that the message has arrived before the recall is pushed; the notice
  // names it only by its id.
  ASSERT_FALSE(EventFor("OnMessageReceived", "rv-text", -1).is_null());
  devnode::MsgPlan recall = Text("peer-rv", "recall-rv-text", "", 0);
  recall.contentType = 2101;
  recall.msgFrom = 200;
  // The recall is a message with its own id, and its content names the target "rv-text". The event
  // is therefore awaited under the target's id, not under "recall-rv-text".
  recall.content = jsonx::Raw{json{{"clientMsgID", "rv-text"}, {"revokerID", "peer-rv"}, {"revokeTime", 1700000000123}}.dump()};
  Push({recall});
  const json revoked = EventFor("OnMessageChanged", "rv-text", 6);
  ASSERT_FALSE(revoked.is_null());
  // After a recall the host gets a tip text in tipsElem together with the revoke time from the
  // notice.
  EXPECT_EQ(revoked["tipsElem"]["text"], "The sender recalled a message") << revoked.dump();
  EXPECT_EQ(revoked["tipsElem"]["revokeTime"], 1700000000123);

  // A second conversation, so that the message with seq 1 in it is not mixed up with the recalled
  // one.
  Detail("peer-del", "Dee");
  Push({Text("peer-del", "del-text", "to be deleted", 1)});
  ASSERT_FALSE(EventFor("OnMessageReceived", "del-text", -1).is_null());
  devnode::MsgPlan del;
  del.convId = "peer-del";
  del.notification = true;
  del.contentType = 2102;
  del.sendID = kCreateAccount;
  del.recvID = "peer-del";
  // JSON inside JSON: detail is itself a dumped text, so it is escaped once more in the content.
  // The target is named by its number, and seqs holds the 1 that was given to "del-text" above.
  del.content = jsonx::Raw{json{{"detail", json{{"userID", kCreateAccount}, {"conversationID", "x"}, {"seqs", {1}}}.dump()}}.dump()};
  Push({del});
  const json deleted = EventFor("OnMessageChanged", "del-text", 4);
  ASSERT_FALSE(deleted.is_null());
  EXPECT_EQ(deleted["convId"], "peer-del");
  // Unlike the recalled message, the deleted one keeps its text type and its text, which the
  // notice itself does not contain.
  EXPECT_EQ(deleted["elemType"], 1) << deleted.dump();
  EXPECT_EQ(deleted["textElem"]["text"], "to be deleted");
}

}  // namespace
}  // namespace pc::hostsim
