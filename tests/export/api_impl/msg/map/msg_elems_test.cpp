// The elements a host message gets from the engine record: announcement notices, recall and
// notification tips, media, location and custom elements, and the remind inputs of a batch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/msg/map/msg_to_host.h"
#include "export/api_impl/msg/map/remind.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::msg_map {
namespace {

using nlohmann::json;
using sdk_struct::MsgStruct;

// Builds engine message records by hand, maps them to the host's message type and checks the
// element that results, with no engine or database running. A test starts from a received direct
// message with status 2, fills in the element and the extension texts under test, and passes it
// through the mapper as user "me". The later tests leave the mapper aside and check what decides
// whether a message reminds: the platform's notice switch, the conversation's receive option, and
// the batch that caches both between its begin and its end.
MsgStruct PeerMessage(int32_t contentType) {
  MsgStruct m;
  m.ClientMsgID = "c1";
  m.SessionType = 100;
  m.SendID = "u2";
  m.RecvID = "me";
  m.ContentType = contentType;
  m.Status = 2;
  return m;
}

// Maps with "me" as the signed-in user, so a record from "u2" counts as received. If the mapper
// gives nothing, the expectation fails but an empty message is returned, so the caller goes on to
// its own checks.
vymodel::Message Mapped(const MsgStruct& m) {
  HostMapInput in;
  in.loginUserId = "me";
  auto out = msgStructToVYMessage(&m, in);
  EXPECT_TRUE(out.has_value());
  return out.value_or(vymodel::Message{});
}

class MsgElems : public ::testing::Test {
 protected:
  // Some expected texts, such as "Announcement" and the recall tip, are translated by language, so
  // it is fixed before every test.
  void SetUp() override { i18n::SetCurrentLanguage("en-US"); }
};

TEST_F(MsgElems, APictureHasThreeImagesWithObjectIdsFallingBackToTheUuid) {
  MsgStruct m = PeerMessage(102);
  sdk_struct::PictureElem p;
  p.SourcePicture = sdk_struct::PictureBaseInfo{};
  p.SourcePicture->ObjectId = " o-src ";
  p.SourcePicture->OriginMd5 = " md5s ";
  p.SourcePicture->Width = 640;
  p.SourcePicture->Url = "https://cdn/s";
  // The big and the snapshot picture carry just a UUID, which must then serve as the object id.
  // The source has an ObjectId of its own, used in trimmed form: " o-src " becomes "o-src".
  p.BigPicture = sdk_struct::PictureBaseInfo{};
  p.BigPicture->UUID = " uuid-big ";
  p.SnapshotPicture = sdk_struct::PictureBaseInfo{};
  p.SnapshotPicture->UUID = "uuid-snap";
  p.SnapshotPicture->OriginMd5 = "md5t";
  m.PictureElem = p;
  // The device's local extension supplies the download paths. The thumbnail's is taken after
  // trimming, while the large image's is a web address and not a local path, so that path stays
  // empty.
  m.LocalEx = R"({"vyElemType":3,"thumbLocalPath":" /dl/t.png ","largeLocalPath":"https://no"})";
  const auto out = Mapped(m);
  EXPECT_EQ(out.elemType, 3);
  ASSERT_TRUE(out.imageElem && out.imageElem->originImage && out.imageElem->largeImage && out.imageElem->thumbImage);
  EXPECT_EQ(out.imageElem->originImage->objectId, "o-src");
  EXPECT_EQ(out.imageElem->originImage->width, 640);
  EXPECT_EQ(out.imageElem->originImage->url, "https://cdn/s");
  EXPECT_EQ(out.imageElem->largeImage->objectId, "uuid-big");
  EXPECT_EQ(out.imageElem->thumbImage->objectId, "uuid-snap");
  EXPECT_EQ(out.imageElem->originMd5, "md5s");
  EXPECT_EQ(out.imageElem->thumbOriginMd5, "md5t");
  EXPECT_EQ(out.imageElem->thumbImage->path, "/dl/t.png");
  EXPECT_EQ(out.imageElem->largeImage->path, "");
}

TEST_F(MsgElems, SoundVideoLocationAndFile) {
  MsgStruct sound = PeerMessage(103);
  sdk_struct::SoundElem s;
  s.UUID = " su ";
  s.SourceURL = "https://cdn/a.m4a";
  s.Duration = 7;
  // A path on the sender's device means nothing here, so it must not reach the host's element.
  s.SoundPath = "/sender/a.m4a";
  sound.SoundElem = s;
  auto out = Mapped(sound);
  ASSERT_TRUE(out.soundElem);
  EXPECT_EQ(out.soundElem->url, "https://cdn/a.m4a");
  EXPECT_EQ(out.soundElem->objectId, "su");
  EXPECT_EQ(out.soundElem->duration, 7);
  EXPECT_EQ(out.soundElem->path, "");  // only this device's local extension gives a path

  // A sender's video and cover "addresses" count only as web addresses.
  MsgStruct video = PeerMessage(104);
  sdk_struct::VideoElem v;
  v.VideoURL = "/home/sender/v.mp4";
  v.SnapshotURL = "https://cdn/s.jpg";
  v.SnapshotUUID = "cover-u";
  v.SnapshotWidth = 320;
  video.VideoElem = v;
  out = Mapped(video);
  ASSERT_TRUE(out.videoElem);
  EXPECT_EQ(out.videoElem->videoPath, "");
  EXPECT_EQ(out.videoElem->snapshotPath, "https://cdn/s.jpg");
  EXPECT_EQ(out.videoElem->coverObjectId, "cover-u");
  EXPECT_EQ(out.videoElem->snapshotWidth, 320);
  // The same video now gets a path, because this device's own extension names a downloaded file.
  // The sender's "/home/sender/v.mp4" still plays no part.
  video.LocalEx = R"({"vyElemType":5,"videoLocalPath":"/dl/v.mp4"})";
  EXPECT_EQ(Mapped(video).videoElem->videoPath, "/dl/v.mp4");

  MsgStruct loc = PeerMessage(109);
  // The initializer order matters: title, description, longitude, latitude. The comparison below
  // would show 13.4 and 52.5 swapped.
  loc.LocationElem = sdk_struct::LocationElem{"Home", "Street 1", 13.4, 52.5};
  out = Mapped(loc);
  ASSERT_TRUE(out.locationElem);
  EXPECT_EQ(json::parse(jsonx::Write(*out.locationElem)),
            json({{"title", "Home"}, {"desc", "Street 1"}, {"longitude", 13.4}, {"latitude", 52.5}}));

  // A file whose extension says folder arrives as a folder, without a file element.
  MsgStruct file = PeerMessage(105);
  sdk_struct::FileElem f;
  f.FileName = "docs";
  f.FileSize = 9;
  file.FileElem = f;
  // The extension's element type outranks the file content type 105, so the name "docs" ends up in
  // the folder element.
  file.Ex = R"({"vyElemType":17})";
  out = Mapped(file);
  EXPECT_EQ(out.elemType, 17);
  EXPECT_FALSE(out.fileElem);
  ASSERT_TRUE(out.folderElem);
  EXPECT_EQ(out.folderElem->fileName, "docs");
}

TEST_F(MsgElems, CustomElementTable) {
  struct Case {
    const char* name;
    std::string data;
    std::string description;
    json expect;
  };
  // A JSON object with the envelope's keys is unpacked and its texts trimmed; without a summary,
  // the trimmed description takes its place. Data that is no such envelope is carried whole as
  // customData with an empty id: [1,2] stays an array, and "just words" becomes a JSON string.
  const Case cases[] = {
      {"envelope", R"({"customId":" card ","summary":" Hi ","customData":{"k":1}})", "desc",
       {{"customId", "card"}, {"summary", "Hi"}, {"customData", {{"k", 1}}}}},
      {"envelope with null data keeps the description", R"({"customId":"x","customData":null})", " d ",
       {{"customId", "x"}, {"summary", "d"}}},
      {"plain text is kept as a JSON string", "just words", "desc",
       {{"customId", ""}, {"summary", "desc"}, {"customData", "just words"}}},
      {"other JSON is kept as it is", R"([1,2])", "", {{"customId", ""}, {"summary", ""}, {"customData", {1, 2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MsgStruct m = PeerMessage(110);
    m.CustomElem = sdk_struct::CustomElem{c.data, c.description, ""};
    const auto out = Mapped(m);
    ASSERT_TRUE(out.customElem);
    // Compares the whole object, so an unexpected key fails too: with null customData, the key has
    // to be missing from the output.
    EXPECT_EQ(json::parse(jsonx::Write(*out.customElem)), c.expect);
  }
}

TEST_F(MsgElems, AnnouncementNotice) {
  MsgStruct m = PeerMessage(1519);
  m.SessionType = 101;
  m.GroupID = "g1";
  m.NotificationElem = sdk_struct::NotificationElem{R"({"content":" Be kind ","contentHasMore":true})"};
  auto out = Mapped(m);
  EXPECT_EQ(out.elemType, 11);
  ASSERT_TRUE(out.noticeElem);
  EXPECT_EQ(out.noticeElem->text, "Be kind");
  EXPECT_TRUE(out.noticeElem->hasMore);
  EXPECT_FALSE(out.tipsElem);
  // With an empty object the notice falls back to the translated default text, and hasMore must go
  // back to false instead of keeping the value from the first mapping.
  m.NotificationElem = sdk_struct::NotificationElem{"{}"};
  out = Mapped(m);
  EXPECT_EQ(out.noticeElem->text, "Announcement");
  EXPECT_FALSE(out.noticeElem->hasMore);
  // A recalled announcement gets no tips.
  m.Status = 6;
  EXPECT_FALSE(Mapped(m).tipsElem);
}

TEST_F(MsgElems, RevokedTextKeepsItsTextAndGainsTips) {
  MsgStruct m = PeerMessage(101);
  m.TextElem = sdk_struct::TextElem{};
  m.TextElem->Text = "secret";
  m.Status = 6;
  // The recall time comes from the local extension and ends up in the tips, next to the untouched
  // text element.
  m.LocalEx = R"({"revokeTime":1234})";
  const auto out = Mapped(m);
  EXPECT_EQ(out.status, 6);
  ASSERT_TRUE(out.textElem && out.tipsElem);
  EXPECT_EQ(out.textElem->text, "secret");
  EXPECT_EQ(out.tipsElem->text, "The sender recalled a message");
  EXPECT_EQ(out.tipsElem->revokeTime, 1234);
}

TEST_F(MsgElems, NoticeSwitchTable) {
  struct Case {
    const char* name;
    std::optional<json> setting;
    std::string field;
    bool open;
  };
  // A missing field name, setting or key leaves the switch open. Once the key is present its value
  // has to count as true: true, "true" and 2.5 do, while "0", "yes", 0, null and an object close
  // it.
  const Case cases[] = {
      {"no platform key", json{{"notifyMacArm64", false}}, "", true},
      {"no setting", std::nullopt, "notifyMacArm64", true},
      {"setting without the key", json::object(), "notifyMacArm64", true},
      {"false", json{{"notifyMacArm64", false}}, "notifyMacArm64", false},
      {"true", json{{"notifyMacArm64", true}}, "notifyMacArm64", true},
      {"text 0", json{{"notifyMacArm64", "0"}}, "notifyMacArm64", false},
      {"text true", json{{"notifyMacArm64", "true"}}, "notifyMacArm64", true},
      {"text yes", json{{"notifyMacArm64", "yes"}}, "notifyMacArm64", false},
      {"number 0", json{{"notifyMacArm64", 0}}, "notifyMacArm64", false},
      {"number 2.5", json{{"notifyMacArm64", 2.5}}, "notifyMacArm64", true},
      {"null", json{{"notifyMacArm64", nullptr}}, "notifyMacArm64", false},
      {"object", json{{"notifyMacArm64", json::object()}}, "notifyMacArm64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(noticeSwitchOpen(c.setting, c.field), c.open);
  }
  // A closed switch silences even a notifying conversation.
  vymodel::Message out;
  // Receive option 0 is the notifying state, so the switch passed as the last argument is all that
  // differs between the two calls.
  const ConvRemindSnap notifying{0, ""};
  fillMessageRemindFieldsWith(out, &notifying, false);
  EXPECT_FALSE(out.isRemind);
  fillMessageRemindFieldsWith(out, &notifying, true);
  EXPECT_TRUE(out.isRemind);
}

TEST_F(MsgElems, ABatchReadsEachConversationOnceAndTheNextBatchAfresh) {
  int reads = 0;
  int recvOpt = 0;
  // Captures recvOpt by reference, so each real read sees its current value. A cached snapshot
  // keeps the old one, which is how the test tells the two apart.
  const RemindBatch::SnapReader read = [&]() -> std::optional<ConvRemindSnap> {
    ++reads;
    return ConvRemindSnap{recvOpt, "G"};
  };
  EXPECT_EQ(currentRemindBatch(), nullptr);
  beginRemindBatch();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(currentRemindBatch()->snap(101, "g1", read)->recvOpt, 0);
  currentRemindBatch()->snap(101, "g2", read);
  currentRemindBatch()->snap(100, "g1", read);  // another type is another conversation
  // Fifty lookups of type 101 "g1" cost one read; "g2" and type 100 "g1" add one each, because the
  // key is the type together with the id.
  EXPECT_EQ(reads, 3);
  int switchReads = 0;
  // The reader raises the count and returns true. Asked five times, the batch must run it once and
  // reuse the answer.
  for (int i = 0; i < 5; ++i) currentRemindBatch()->noticeSwitch([&] { return ++switchReads > 0; });
  EXPECT_EQ(switchReads, 1);
  endRemindBatch();
  EXPECT_EQ(currentRemindBatch(), nullptr);
  recvOpt = 1;
  beginRemindBatch();
  // The option was changed to 1 between the batches. Seeing 1 here proves that ending a batch
  // drops its snapshots; a kept one would still say 0.
  EXPECT_EQ(currentRemindBatch()->snap(101, "g1", read)->recvOpt, 1);
  endRemindBatch();
}

}  // namespace
}  // namespace pc::api_impl::msg_map
