// The host's extension record: what counts as empty, how it reads and writes, how local paths are
// cleaned, merged after a download and applied, and how a file message becomes a folder message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::msg_ex {
namespace {

using nlohmann::json;

// Both readers run on the same text, so the table shows where they part. Local paths or a filled
// transfer map satisfy parseVYMessageExData, while parseVYLocalExData also wants an element type;
// only the vyElemType 17 row passes both.
TEST(VYMessageEx, ReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    bool data;   // parseVYMessageExData ok
    bool local;  // parseVYLocalExData ok
  };
  const Case cases[] = {
      {"blank", "  ", false, false},
      {"not json", "{oops", false, false},
      {"only zero values", R"({"vyElemType":0,"peerRead":0,"fileLocalPath":"","uploadChunkResult":{}})", false, false},
      {"paths without element type", R"({"fileLocalPath":"/tmp/a"})", true, false},
      {"element type", R"( {"vyElemType":17} )", true, true},
      {"a transfer map with an entry", R"({"downloadChunkResult":{"o1":{"parts":[]}}})", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseVYMessageExData(c.text).has_value(), c.data);
    EXPECT_EQ(parseVYLocalExData(c.text).has_value(), c.local);
  }
  // An empty record is written as no text at all, not as "{}".
  EXPECT_EQ(marshalVYMessageEx(VYMessageEx{}), "");
  VYMessageEx zeroMaps;
  // The raw text of this map is not empty, yet a map without entries counts as zero, so emptiness
  // cannot be judged by the text's length.
  zeroMaps.uploadChunkResult.text = "{ }";
  EXPECT_TRUE(isVYMessageExEmpty(zeroMaps));
  EXPECT_EQ(marshalVYMessageEx(zeroMaps), "");
}

TEST(VYMessageEx, TransferMapsRoundTripByteForByte) {
  const std::string upload = R"({"/a b.bin":{"uploadId":"u1","parts":[{"n":1,"etag":"x\u00e9"}],"z":1.50}})";
  const std::string download = R"({"obj":{"objectId":"obj","parts":[{"done":true}]}})";
  // The keys stand in the order the writer emits them, because the last check compares the whole
  // text.
  const std::string text =
      R"({"vyElemType":6,"uploadChunkResult":)" + upload + R"(,"downloadChunkResult":)" + download + "}";
  auto ex = parseVYMessageExData(text);
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->uploadChunkResult.text, upload);
  EXPECT_EQ(ex->downloadChunkResult.text, download);
  EXPECT_EQ(marshalVYMessageEx(*ex), text);
}

// One message is changed step by step, so each check depends on the extension texts left by the
// lines before it.
TEST(VYMessageEx, ElementTypeFromTheLocalExtensionFirst) {
  sdk_struct::MsgStruct m;
  m.Ex = R"({"vyElemType":17})";
  EXPECT_EQ(resolveVYMessageElemType(m), 17);
  m.LocalEx = R"({"vyElemType":6,"fileLocalPath":"/f"})";
  EXPECT_EQ(resolveVYMessageElemType(m), 6);
  m.LocalEx = R"({"fileLocalPath":"/f"})";  // paths alone name no type: the extension decides
  EXPECT_EQ(resolveVYMessageElemType(m), 17);
  // LocalEx still holds only a path here. With neither text naming a type the result is no value,
  // not type 0.
  m.Ex = "";
  EXPECT_FALSE(resolveVYMessageElemType(m));
}

TEST(VYMessageEx, LocalPathsAreTrimmedAndNeverWebAddresses) {
  EXPECT_EQ(sanitizeLocalPath("  /data/a.png  "), "/data/a.png");
  // The leading space matters: trimming comes before the scheme check, otherwise this address
  // would pass as a local path.
  EXPECT_EQ(sanitizeLocalPath(" https://h/a.png"), "");
  EXPECT_EQ(sanitizeLocalPath("http://h/a.png"), "");
  EXPECT_EQ(sanitizeLocalPath("HTTP://h/a.png"), "HTTP://h/a.png");  // the scheme is compared exactly
  EXPECT_EQ(sanitizeLocalPath("   "), "");
}

// The element type and sub type together pick the one path key that is written. For images 2 is
// large, 1 is origin and anything else the thumbnail; for videos 4 is the cover and 0 the video.
TEST(VYMessageEx, DownloadPathMergeTable) {
  struct Case {
    const char* name;
    std::string stored;
    int16_t elemType;
    int32_t subType;
    std::string path;
    json expect;  // null: ""
  };
  const Case cases[] = {
      {"large image into nothing", "", 3, 2, " /img/l.png ", {{"vyElemType", 3}, {"largeLocalPath", "/img/l.png"}}},
      {"origin image", "", 3, 1, "/o", {{"vyElemType", 3}, {"originLocalPath", "/o"}}},
      {"thumbnail by any other sub type", "", 3, 9, "/t", {{"vyElemType", 3}, {"thumbLocalPath", "/t"}}},
      {"video cover", "", 5, 4, "/c", {{"vyElemType", 5}, {"coverLocalPath", "/c"}}},
      {"video itself", "", 5, 0, "/v", {{"vyElemType", 5}, {"videoLocalPath", "/v"}}},
      {"folder keeps the stored keys", R"({"vyElemType":17,"peerRead":2})", 17, 0, "/dir",
       {{"vyElemType", 17}, {"folderLocalPath", "/dir"}, {"peerRead", 2}}},
      {"stored type 0 takes the given one", R"({"peerRead":1})", 4, 0, "/s",
       {{"vyElemType", 4}, {"soundLocalPath", "/s"}, {"peerRead", 1}}},
      {"a web address is stored as empty", R"({"vyElemType":6,"fileLocalPath":"/old"})", 6, 0, "https://x/f",
       {{"vyElemType", 6}}},
      {"unreadable stored text starts afresh", "{nope", 6, 0, "/f", {{"vyElemType", 6}, {"fileLocalPath", "/f"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole objects are compared, so leftovers show. In the web address row the old "/old" must be
    // gone and no empty fileLocalPath key may remain: only vyElemType 6 is left.
    EXPECT_EQ(json::parse(mergeDownloadPathIntoLocalEx(c.stored, c.elemType, c.subType, c.path)), c.expect);
  }
}

// The record owns its keys as a set: an owned key it leaves empty is removed from the stored text.
// A caller that wants to keep stored values must therefore start from the stored record, as the
// edit in the next test does.
TEST(VYMessageEx, RecordKeysReplaceTheirsAndForeignKeysStay) {
  VYMessageEx ex;
  ex.vyElemType = 6;
  ex.fileLocalPath = "/f";
  const std::string stored = R"({"revokeTime":77,"vyElemType":6,"peerRead":2,"other":{"k":[1]}})";
  // peerRead was cleared by the record: it goes; the engine's revokeTime and unknown keys stay.
  EXPECT_EQ(json::parse(mergeVYMessageExIntoStored(stored, ex)),
            json({{"vyElemType", 6}, {"fileLocalPath", "/f"}, {"revokeTime", 77}, {"other", {{"k", {1}}}}}));
  // The only stored key belongs to the record and is cleared, so nothing is left and the result is
  // "". In the next check the foreign revokeTime keeps the text alive although the record is
  // empty.
  EXPECT_EQ(mergeVYMessageExIntoStored(R"({"peerRead":1})", VYMessageEx{}), "");
  EXPECT_EQ(json::parse(mergeVYMessageExIntoStored(R"({"revokeTime":5})", VYMessageEx{})), json({{"revokeTime", 5}}));
  // Unreadable stored text adds nothing, so the result is the record alone.
  EXPECT_EQ(json::parse(mergeVYMessageExIntoStored("not json", ex)), json::parse(marshalVYMessageEx(ex)));
}

TEST(VYMessageEx, AnEditOfTheStoredText) {
  // The edit touches only the prompt, so any other difference between the stored and edited text
  // comes from the read and write around it.
  const auto setPrompt = [](VYMessageEx& ex) { ex.prompt = vymodel::Prompt{"slow network", "", {}}; };
  // Nothing usable stored: the record starts from the message's element type.
  EXPECT_EQ(json::parse(editStoredLocalEx("", 4, setPrompt)),
            json({{"vyElemType", 4}, {"prompt", {{"text", "slow network"}}}}));
  EXPECT_EQ(json::parse(editStoredLocalEx("{bad", 4, setPrompt)), json::parse(editStoredLocalEx("", 4, setPrompt)));
  // Untouched fields, the transfer maps byte for byte and the engine's keys come back as read.
  const std::string stored =
      R"({"vyElemType":6,"fileLocalPath":"/f","downloadChunkResult":{"o":{"n":1.50}},"peerRead":2,"revokeTime":9})";
  // The 1 passed here is ignored because the stored text already names type 6. The given type is
  // used only when the stored text has none.
  const std::string edited = editStoredLocalEx(stored, 1, setPrompt);
  // This looks at the raw text because the json comparison below would treat 1.50 and 1.5 as
  // equal.
  EXPECT_NE(edited.find(R"("downloadChunkResult":{"o":{"n":1.50}})"), std::string::npos) << edited;
  json expect = json::parse(stored);
  expect["prompt"] = {{"text", "slow network"}};
  EXPECT_EQ(json::parse(edited), expect);
}

// Paths are cleaned on the way into the record: " /l " is stored as "/l", and the web address of
// the origin image becomes empty.
TEST(VYMessageEx, RecordOfAHostMessageToSend) {
  vymodel::Message image;
  image.elemType = 3;
  image.needReadReceipt = true;
  image.imageElem = vymodel::ImageElem{};
  image.imageElem->largeImage = vymodel::Image{};
  image.imageElem->largeImage->path = " /l ";
  image.imageElem->originImage = vymodel::Image{};
  image.imageElem->originImage->path = "https://cdn/o";
  auto ex = buildLocalExFromVYMessage(image);
  EXPECT_EQ(ex.vyElemType, 3);
  EXPECT_TRUE(ex.needReadReceipt);
  EXPECT_EQ(ex.largeLocalPath, "/l");
  EXPECT_EQ(ex.originLocalPath, "");

  vymodel::Message file;
  file.elemType = 6;
  file.fileElem = vymodel::FileElem{};
  file.fileElem->path = "/p";
  EXPECT_EQ(buildLocalExFromVYMessage(file).fileLocalPath, "/p");
  // When both fields are set localPath wins; path was only the fallback in the check above.
  file.fileElem->localPath = "/local";
  EXPECT_EQ(buildLocalExFromVYMessage(file).fileLocalPath, "/local");

  vymodel::Message video;
  video.elemType = 5;
  video.videoElem = vymodel::VideoElem{};
  video.videoElem->snapshotPath = "/c";
  video.videoElem->videoPath = "/v";
  ex = buildLocalExFromVYMessage(video);
  EXPECT_EQ(ex.coverLocalPath, "/c");
  EXPECT_EQ(ex.videoLocalPath, "/v");
}

TEST(VYMessageEx, LocalPathsOntoElements) {
  VYMessageEx ex;
  ex.largeLocalPath = " /l ";
  // A web address in the record counts as no path, so it must not overwrite the "/kept" already on
  // the thumbnail.
  ex.thumbLocalPath = "https://t";
  vymodel::ImageElem image;
  image.thumbImage = vymodel::Image{};
  image.thumbImage->path = "/kept";
  applyImageLocalPathsFromEx(image, ex);
  ASSERT_TRUE(image.largeImage);  // made to hold the path
  EXPECT_EQ(image.largeImage->path, "/l");
  EXPECT_EQ(image.thumbImage->path, "/kept");
  // A missing picture is created only when there is a path to put in it.
  EXPECT_FALSE(image.originImage);

  // The record has a cover path but no video path, so the cover replaces its web address while the
  // video keeps its own.
  ex.coverLocalPath = "/c";
  vymodel::VideoElem video;
  video.videoPath = "https://cdn/v";
  video.snapshotPath = "https://cdn/s";
  applyVideoLocalPathsFromEx(video, ex);
  EXPECT_EQ(video.snapshotPath, "/c");
  EXPECT_EQ(video.videoPath, "https://cdn/v");
}

TEST(VYMessageEx, AFileWhoseExtensionSaysFolderBecomesAFolder) {
  // The preview text checked below depends on the language, so it is fixed first.
  i18n::SetCurrentLanguage("en-US");
  sdk_struct::MsgStruct m;
  m.ContentType = 105;
  m.Ex = R"({"vyElemType":17})";
  // No element type here, so the 17 in Ex decides. The two paths differ to show which one each
  // element takes: the file element gets the zip, the folder element the trimmed folder path.
  m.LocalEx = R"({"folderLocalPath":" /dl/docs ","fileLocalPath":"/dl/docs.zip"})";
  sdk_struct::FileElem f;
  f.FileName = "docs";
  f.FileSize = 42;
  f.UUID = " u-1 ";
  f.ProviderId = " p ";
  m.FileElem = f;
  vymodel::Message out;
  out.elemType = 6;
  out.fileElem = buildFileElemFromOmbrix(m, "docs", 42);
  EXPECT_EQ(out.fileElem->path, "/dl/docs.zip");
  out.fileElem->fileSize = 0;  // a size below 1 on the host element does not win
  normalizeFolderMessageShape(out, m);
  EXPECT_EQ(out.elemType, 17);
  EXPECT_FALSE(out.fileElem);
  ASSERT_TRUE(out.folderElem);
  EXPECT_EQ(out.folderElem->fileName, "docs");
  EXPECT_EQ(out.folderElem->fileSize, 42);
  EXPECT_EQ(out.folderElem->objectId, "u-1");
  EXPECT_EQ(out.folderElem->providerId, "p");
  EXPECT_EQ(out.folderElem->localPath, "/dl/docs");
  EXPECT_EQ(folderMsgPreviewText(&f), "[Folder]docs");

  vymodel::Message plain;
  plain.elemType = 6;
  // LocalEx still holds a folder path, but without the type in Ex the message stays a file.
  m.Ex.clear();
  normalizeFolderMessageShape(plain, m);
  EXPECT_EQ(plain.elemType, 6);
}

TEST(VYMessageEx, AQuotedMessageLosesTheSendersLocalPaths) {
  vymodel::Message q;
  q.imageElem = vymodel::ImageElem{};
  q.imageElem->thumbImage = vymodel::Image{};
  q.imageElem->thumbImage->path = "/home/sender/t.png";
  q.imageElem->thumbImage->url = "https://cdn/t.png";
  q.fileElem = vymodel::FileElem{};
  q.fileElem->path = "/etc/passwd";
  q.fileElem->localPath = "/etc/shadow";
  q.videoElem = vymodel::VideoElem{};
  q.videoElem->videoPath = "/home/sender/v.mp4";
  // The value decides, not the field: this web address survives, while the disk path in videoPath
  // is cleared.
  q.videoElem->snapshotPath = "https://cdn/s.jpg";
  dropSenderLocalPaths(q);
  EXPECT_EQ(q.imageElem->thumbImage->path, "");
  EXPECT_EQ(q.imageElem->thumbImage->url, "https://cdn/t.png");
  EXPECT_EQ(q.fileElem->path, "");
  EXPECT_EQ(q.fileElem->localPath, "");
  EXPECT_EQ(q.videoElem->videoPath, "");
  EXPECT_EQ(q.videoElem->snapshotPath, "https://cdn/s.jpg");
}

}  // namespace
}  // namespace pc::api_impl::msg_ex
