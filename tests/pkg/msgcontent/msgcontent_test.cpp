/*
 * Checks the JSON that MediaElemJSONForStorage produces from a message. ContentType decides which
 * element is written; media elements lose their local paths, and lose a UUID once the matching
 * object id is set. The stripping must happen on a copy, so several tests look at the message
 * again after the call.
 */
#include "pkg/msgcontent/msgcontent.h"

#include <gtest/gtest.h>

namespace pc::msgcontent {
namespace {

using namespace pc::sdk_struct;

// Leaves all elements absent; a test fills only those it needs with emplace().
MsgStruct Typed(int32_t contentType) {
  MsgStruct m;
  m.ContentType = contentType;
  return m;
}

TEST(MediaElemJSONForStorage, PictureLosesPathAndUuidsOfUploadedPartsOnlyInTheCopy) {
  MsgStruct m = Typed(102);
  auto& pic = m.PictureElem.emplace();
  pic.SourcePath = "/Users/me/a.png";
  auto& source = pic.SourcePicture.emplace();
  source.ObjectId = "o1";
  source.UUID = "u1";
  source.Width = 10;
  // This part has no object id, so it keeps its UUID while the source picture loses its own: each
  // part is judged separately. Empty strings are left out of the JSON, but zero numbers are
  // written.
  pic.BigPicture.emplace().UUID = "u2";
  EXPECT_EQ(MediaElemJSONForStorage(&m),
            R"({"sourcePicture":{"objectId":"o1","size":0,"width":10,"height":0},)"
            R"("bigPicture":{"uuid":"u2","size":0,"width":0,"height":0}})");
  EXPECT_EQ(m.PictureElem->SourcePath, "/Users/me/a.png");
  EXPECT_EQ(m.PictureElem->SourcePicture->UUID, "u1");
}

TEST(MediaElemJSONForStorage, SoundVideoAndFileDropLocalPathsAndUuidsOfUploadedObjects) {
  MsgStruct sound = Typed(103);
  auto& s = sound.SoundElem.emplace();
  s.UUID = "su";
  s.SoundPath = "/a.m4a";
  s.Duration = 3;
  // The path is dropped even before upload, while the UUID stays because there is no object id
  // yet.
  EXPECT_EQ(MediaElemJSONForStorage(&sound), R"({"uuid":"su","dataSize":0,"duration":3})");
  sound.SoundElem->ObjectId = "so";
  EXPECT_EQ(MediaElemJSONForStorage(&sound), R"({"objectId":"so","dataSize":0,"duration":3})");
  EXPECT_EQ(sound.SoundElem->SoundPath, "/a.m4a");

  MsgStruct video = Typed(104);
  auto& v = video.VideoElem.emplace();
  v.VideoPath = "/v.mp4";
  v.SnapshotPath = "/v.jpg";
  v.VideoObjectId = "vo";
  v.VideoUUID = "vu";
  v.SnapshotUUID = "su";
  // The snapshot keeps its UUID while the cover has no object, whatever the video has.
  EXPECT_EQ(MediaElemJSONForStorage(&video),
            R"({"videoObjectId":"vo","snapshotUUID":"su","videoSize":0,"duration":0,"snapshotSize":0,)"
            R"("snapshotWidth":0,"snapshotHeight":0})");
  // Reverses the case: now the cover has an object and the video has none, so videoUUID is kept
  // and snapshotUUID goes.
  v.VideoObjectId.clear();
  v.CoverObjectId = "co";
  EXPECT_EQ(MediaElemJSONForStorage(&video),
            R"({"coverObjectId":"co","videoUUID":"vu","videoSize":0,"duration":0,"snapshotSize":0,)"
            R"("snapshotWidth":0,"snapshotHeight":0})");
  EXPECT_EQ(video.VideoElem->SnapshotPath, "/v.jpg");

  MsgStruct file = Typed(105);
  auto& f = file.FileElem.emplace();
  f.FilePath = "/f.pdf";
  f.ObjectId = "fo";
  f.UUID = "fu";
  f.FileName = "f.pdf";
  EXPECT_EQ(MediaElemJSONForStorage(&file), R"({"objectId":"fo","fileName":"f.pdf","fileSize":0})");
}

TEST(MediaElemJSONForStorage, AbsentElementsAndOtherTypes) {
  struct Case {
    int32_t type;
    std::string want;
  };
  // An absent element gives an empty string for the media types 102 to 105 and the text "null" for
  // the other types listed. A null message also gives an empty string.
  const Case absent[] = {{101, "null"}, {102, ""}, {103, ""}, {104, ""}, {105, ""}, {106, "null"}, {107, "null"},
                         {108, "null"}, {109, "null"}, {110, "null"}, {113, "null"}, {115, "null"}, {117, "null"},
                         {118, "null"}, {119, "null"}, {120, "null"}, {1501, "null"}};
  for (const auto& c : absent) {
    MsgStruct m = Typed(c.type);
    EXPECT_EQ(MediaElemJSONForStorage(&m), c.want) << c.type;
  }
  EXPECT_EQ(MediaElemJSONForStorage(nullptr), "");

  MsgStruct text = Typed(101);
  text.TextElem.emplace().Text = "a&b";
  text.NotificationElem.emplace().Detail = "ignored";
  EXPECT_EQ(MediaElemJSONForStorage(&text), R"({"text":"a\u0026b"})");

  // Typing has no storage form of its own: the notification element is what is stored.
  MsgStruct typing = Typed(113);
  typing.TypingElem.emplace().MsgTips = "yes";
  typing.NotificationElem.emplace().Detail = "d";
  EXPECT_EQ(MediaElemJSONForStorage(&typing), R"({"detail":"d"})");

  MsgStruct custom = Typed(119);
  custom.CustomElem.emplace().Data = "x";
  EXPECT_EQ(MediaElemJSONForStorage(&custom), R"({"data":"x"})");
}

}  // namespace
}  // namespace pc::msgcontent
