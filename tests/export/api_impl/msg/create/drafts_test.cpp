// The draft calls through the core, with a fake of the image-variant makers: image and video
// drafts, refusals, and long texts turned into file drafts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/media/variants/image_variants.h"
#include "export/api_impl/msg/create/install.h"
#include "listener_fakes.h"
#include "temp_dir.h"

namespace pc::api_impl::msg_create_test {
namespace {

using nlohmann::json;
namespace mv = media_variants;

// Calls the draft functions of a core through member pointers and checks the JSON they answer. The
// fixture can put two recording fakes in the place of the image-variant makers, so a test sees
// which source, directory, name and byte limit the draft code hands over, and then how the
// returned variants reach the draft. The fakes stay until TearDown; a test that does not install
// them runs the real image code. Image calls are recorded with maxBytes 0, cover calls with
// keepOriginal false.
struct VariantCall {
  std::string source;
  bool keepOriginal = false;
  std::string dir;
  std::string name;
  int64_t maxBytes = 0;
};

class DraftCalls : public TempDirTest {
 protected:
  // The base goes first because it points TMPDIR at the fresh directory, under which the drafts'
  // temporary root is expected. The last argument of MakeCore is true here; the signed-out test
  // passes false and gets refusals.
  void SetUp() override {
    TempDirTest::SetUp();
    msg_create::Install();
    core_ = listener_test::MakeCore("n1", "acc-draft", true);
  }
  void TearDown() override {
    // The fakes capture this fixture, so they are taken out before it is destroyed; left in place
    // they would be called with a dangling pointer by a later test.
    mv::SetImageVariantMakers(nullptr, nullptr);
    TempDirTest::TearDown();
  }
  // Makers that write nothing and answer sizes of 0, recording their calls.
  void InstallFakeMakers() {
    mv::SetImageVariantMakers(
        [this](const std::string& src, bool keep, const std::string& dir, const std::string& name)
            -> std::expected<mv::PreparedVariants, errs::Error> {
          prepared_.push_back({src, keep, dir, name, 0});
          mv::PreparedVariants v;
          // Size 0 here and 77 for the main variant let one draft show both cases: a size read
          // from disk and a size taken as given.
          v.thumb = {dir + "/" + name + "-thumb.jpg", 10, 20, 0};
          v.main = {dir + "/" + name + (keep ? "-origin.jpg" : "-large.jpg"), 100, 200, 77};
          v.mainRole = keep ? "origin" : "large";
          // The thumbnail file must exist, since its 5 bytes are the size the draft is expected to
          // report. Write takes a path below dir_, so the absolute path is made relative first.
          Write(std::filesystem::path(v.thumb.path).lexically_relative(dir_).string(), "12345");
          return v;
        },
        [this](const std::string& src, const std::string& dir, const std::string& name, int64_t maxBytes)
            -> std::expected<mv::ImageVariant, errs::Error> {
          compressed_.push_back({src, false, dir, name, maxBytes});
          return mv::ImageVariant{dir + "/" + name + "-snapshot.jpg", 64, 48, 900};
        });
  }
  // The parameters go in as raw text, so unreadable JSON can be passed too. The answer has to be
  // JSON, because parse throws on anything else.
  json Call(std::string (core::Core::*call)(const std::string&, const std::string&), const std::string& params) {
    return json::parse(((*core_).*call)(params, "t-draft"));
  }

  core::CorePtr core_;
  std::vector<VariantCall> prepared_;
  std::vector<VariantCall> compressed_;
};

TEST_F(DraftCalls, ImageDraftsTakeTheFirstPathAndTheMainVariantByRole) {
  InstallFakeMakers();
  const auto thumbSource = Write("in/pic.png", "png");
  for (const bool original : {true, false}) {
    SCOPED_TRACE(original);
    // Both passes share one fixture and each expects exactly one recorded call, so the first
    // pass's record has to go.
    prepared_.clear();
    // Only the thumbnail names a file: it is the source, whatever "isOriginal" says.
    const json params = {{"originImage", {{"path", "  "}}},
                         {"thumbImage", {{"path", " " + thumbSource.string() + " "}}},
                         {"isOriginal", original}};
    const json d = Call(&core::Core::MsgCreateImageSync, params.dump());
    ASSERT_EQ(d.value("elemType", 0), 3) << d.dump();
    const std::string id = d["msgId"];
    ASSERT_EQ(prepared_.size(), 1u);
    // The blank originImage path is passed over, and the thumbnail's path arrives without the
    // spaces around it.
    EXPECT_EQ(prepared_[0].source, thumbSource.string());
    EXPECT_EQ(prepared_[0].keepOriginal, original);
    // The message id names both the directory and the files in it, which keeps the files of
    // different drafts apart.
    EXPECT_EQ(prepared_[0].dir, (TempRoot() / id).string());
    EXPECT_EQ(prepared_[0].name, id);
    EXPECT_EQ(ModeOf(TempRoot() / id), 0755u);

    const json& e = d["imageElem"];
    EXPECT_EQ(e["thumbImage"]["objectId"], id + "-img-thumb");
    EXPECT_EQ(e["thumbImage"]["width"], 10);
    EXPECT_EQ(e["thumbImage"]["size"], 5) << "a size of 0 is read from the file";
    const char* main = original ? "originImage" : "largeImage";
    const char* absent = original ? "largeImage" : "originImage";
    // Only one main variant is filled: mainRole "origin" leads to originImage and "-img-origin",
    // "large" to largeImage and "-img-large". The other member must be absent, not empty.
    EXPECT_EQ(e[main]["objectId"], id + (original ? "-img-origin" : "-img-large"));
    EXPECT_EQ(e[main]["size"], 77);
    EXPECT_FALSE(e.contains(absent));
  }
}

TEST_F(DraftCalls, VideoDraftsCompressOnlyAGivenCover) {
  InstallFakeMakers();
  const auto video = Write("in/clip.mp4", std::string(1234, 'v'));
  const json noCover = Call(&core::Core::MsgCreateVideoSync, json{{"videoPath", video}, {"duration", 9}}.dump());
  ASSERT_EQ(noCover.value("elemType", 0), 5) << noCover.dump();
  const std::string id = noCover["msgId"];
  const json& v = noCover["videoElem"];
  EXPECT_EQ(v["videoSize"], 1234);
  EXPECT_EQ(v["duration"], 9);
  EXPECT_FALSE(v.contains("snapshotPath"));
  EXPECT_FALSE(v.contains("snapshotSize"));
  EXPECT_EQ(v["videoObjectId"], id + "-video");
  // The cover's object id is set even without a cover; only the snapshot path and size are left
  // out.
  EXPECT_EQ(v["coverObjectId"], id + "-snapshot");
  EXPECT_TRUE(compressed_.empty());

  // A missing video is size 0 and still a draft; a cover is compressed to 10240 bytes at most.
  const auto cover = Write("in/cover.png", "cover-bytes");
  // The cover comes with width 1 and height 2, but the draft must carry what the maker answers: 64
  // wide and 900 bytes.
  const json withCover = Call(&core::Core::MsgCreateVideoSync,
                              json{{"videoPath", (dir_ / "gone.mp4").string()},
                                   {"snapshotImage", {{"path", cover}, {"width", 1}, {"height", 2}}}}
                                  .dump());
  ASSERT_TRUE(withCover.contains("videoElem")) << withCover.dump();
  const std::string id2 = withCover["msgId"];
  // A size of 0 is left out of the JSON, so the missing video shows as an absent member.
  EXPECT_FALSE(withCover["videoElem"].contains("videoSize"));
  ASSERT_EQ(compressed_.size(), 1u);
  EXPECT_EQ(compressed_[0].source, cover.string());
  EXPECT_EQ(compressed_[0].maxBytes, 10240);
  EXPECT_EQ(compressed_[0].dir, (TempRoot() / id2).string());
  EXPECT_EQ(withCover["videoElem"]["snapshotPath"], (TempRoot() / id2 / (id2 + "-snapshot.jpg")).string());
  EXPECT_EQ(withCover["videoElem"]["snapshotWidth"], 64);
  EXPECT_EQ(withCover["videoElem"]["snapshotSize"], 900);
}

TEST_F(DraftCalls, RefusalsAreErrorObjects) {
  const auto pic = Write("in/pic.png", "png");
  const auto cover = Write("in/cover.png", "c");
  const std::string withPic = json{{"largeImage", {{"path", pic}}}}.dump();
  const std::string withCover = json{{"snapshotImage", {{"path", cover}}}}.dump();
  // Without fakes the image code prepares them: files that are no pictures are its decoder's refusals.
  EXPECT_EQ(Call(&core::Core::MsgCreateImageSync, withPic).value("error", "").rfind("image: ", 0), 0u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the error begins with "image: ".
  EXPECT_EQ(Call(&core::Core::MsgCreateVideoSync, withCover).value("error", "").rfind("image: ", 0), 0u);

  // With the fakes in from here on, the empty prepared_ at the end proves that the image refusals
  // come before the maker is called.
  InstallFakeMakers();
  // Blank, wrongly typed and unreadable input all end in the same "required" message, so a caller
  // gets no separate parse error.
  const struct {
    const char* name;
    std::string (core::Core::*call)(const std::string&, const std::string&);
    std::string params;
    const char* error;
  } cases[] = {
      {"image without path", &core::Core::MsgCreateImageSync, R"({"thumbImage":{"path":" "}})", "image path required"},
      {"unreadable image params", &core::Core::MsgCreateImageSync, "{not json", "image path required"},
      {"wrongly typed image", &core::Core::MsgCreateImageSync, R"({"originImage":{"path":7}})", "image path required"},
      {"quote without quote", &core::Core::MsgCreateReferenceSync, R"({"text":"x","refMessage":null})",
       "refMessage required"},
      {"quote without body", &core::Core::MsgCreateReferenceSync, R"({"refMessage":{"msgId":"  "}})",
       "refMessage required"},
      {"unreadable quote params", &core::Core::MsgCreateReferenceSync, "[", "refMessage required"},
      {"forward without message", &core::Core::MsgCreateForwardSync, "{}", "message required"},
      {"unreadable forward params", &core::Core::MsgCreateForwardSync, "nope", "message required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole answer is compared, so a refusal may carry nothing besides "error".
    EXPECT_EQ(Call(c.call, c.params), json({{"error", c.error}}));
  }

  // A temporary root that cannot hold directories (root-proof: a file stands where it goes).
  std::filesystem::remove_all(TempRoot());
  // Write creates the missing parent directories, so only the last part, media_temp, is a file.
  // Creating a message directory below it then fails for root as well, which a permission bit
  // would not ensure.
  Write("ParlovaCore-media-temp/media_temp", "not a directory");
  ASSERT_TRUE(std::filesystem::is_regular_file(TempRoot()));
  for (const auto& params : {withPic, withCover}) {
    // Both calls must report the same "mkdir image temp: " prefix, the video call included,
    // because its cover needs the same kind of directory.
    const json refused = Call(params == withPic ? &core::Core::MsgCreateImageSync : &core::Core::MsgCreateVideoSync,
                              params);
    EXPECT_EQ(refused.value("error", "").rfind("mkdir image temp: ", 0), 0u) << refused.dump();
  }
  EXPECT_TRUE(prepared_.empty());
}

TEST_F(DraftCalls, NotSignedInIsRefusedByEveryCall) {
  auto signedOut = listener_test::MakeCore("n1", "acc-draft", false);
  // All calls get "{}", which some of them would otherwise refuse with a message of their own. The
  // sign-in check therefore has to come before the parameters are judged.
  for (auto call : {&core::Core::MsgCreateTextSync, &core::Core::MsgCreateReferenceSync,
                    &core::Core::MsgCreateImageSync, &core::Core::MsgCreateVideoSync, &core::Core::MsgCreateSoundSync,
                    &core::Core::MsgCreateFileSync, &core::Core::MsgCreateFolderSync,
                    &core::Core::MsgCreateLocationSync, &core::Core::MsgCreateForwardSync,
                    &core::Core::MsgSplitMsgTextSync, &core::Core::MsgGetMaxSplitTextLenSync}) {
    EXPECT_EQ(json::parse(((*signedOut).*call)("{}", "t")), json({{"error", "Not signed in"}}));
  }
}

TEST_F(DraftCalls, LongTextsBecomeFileDraftsFromTextAndQuote) {
  const std::string quote = R"({"msgId":"q1","textElem":{"text":"quoted"}})";
  const struct {
    const char* name;
    std::string (core::Core::*call)(const std::string&, const std::string&);
  } calls[] = {{"text", &core::Core::MsgCreateTextSync}, {"quote", &core::Core::MsgCreateReferenceSync}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    // The limit counts characters while the file size counts bytes: 4096 letters and one
    // three-byte character make 4097 characters and 4099 bytes.
    const std::string text = std::string(4096, 'a') + "\xE2\x82\xAC";  // 4097 characters
    // The quote is passed as a JSON object here and as a JSON string in the shorter call below, so
    // both forms are covered.
    const json d = Call(c.call, json{{"text", text},
                                     {"atUserList", "u1,u2"},
                                     {"trans", true},
                                     {"refMessage", json::parse(quote)}}
                                    .dump());
    ASSERT_EQ(d.value("elemType", 0), 6) << d.dump().substr(0, 300);
    EXPECT_FALSE(d.contains("textElem"));
    // The mention list goes with the text: once the draft is a file, neither may remain.
    EXPECT_FALSE(d.contains("atUserList"));
    const json& f = d["fileElem"];
    EXPECT_EQ(f["fileName"], "4097 characters.txt");
    EXPECT_EQ(f["path"], f["localPath"]);
    EXPECT_EQ(f["fileSize"], 4099);
    EXPECT_EQ(Read(f["path"].get<std::string>()), text);

    // Exactly 4096 characters stay a text draft, and the quote is then attached by its id, by the
    // plain text call as well.
    const json kept = Call(c.call, json{{"text", std::string(4096, 'a')}, {"refMessage", quote}}.dump());
    EXPECT_EQ(kept.value("elemType", 0), 1);
    EXPECT_EQ(kept["textElem"]["refMsgId"], "q1");
  }
}

}  // namespace
}  // namespace pc::api_impl::msg_create_test
