// Names, extensions, object references and sizes of message elements, without any engine.
#include <gtest/gtest.h>

#include "export/api_impl/msg/elem_download/download_names.h"
#include "export/api_impl/msg/elem_download/elem_refs.h"

namespace pc::api_impl::msg_elem_download {
namespace {

// Checks, on hand-built messages, how a download's file name, extension, object id, provider and
// key pair and size are derived from a message element, and how a finished path is written back
// into it. The element type number picks the element that is read (3 image, 4 sound, 5 video, 6
// file, 17 folder), and the sub type picks the variant inside it. The helpers fill just the fields
// that steer this choice, so each test adds the element itself. The time is passed in as an
// argument, which keeps the fallback names exact.
vymodel::Message NamesMsg(int16_t elemType, const std::string& msgId = "m1") {
  vymodel::Message m;
  m.msgId = msgId;
  m.elemType = elemType;
  return m;
}
vymodel::DownloadMsgElemOption NamesOpt(const std::string& msgId, int16_t sub = 0) {
  vymodel::DownloadMsgElemOption opt;
  opt.msgId = msgId;
  opt.elemSubType = sub;
  return opt;
}

// Sub type 4 names the cover, and 0 names the video. An extension already in the path wins over
// videoType, so "/v/clip.webm" with type "mov" stays clip.webm. Without one the video takes its
// type, or mp4 when the type is empty, while a cover takes .jpg and ignores videoType.
TEST(ElemDownloadNames, VideoAndCoverNamesGetTheirExtension) {
  struct Case {
    std::string videoPath, snapshotPath, videoType;
    int16_t sub;
    std::string want;
  };
  // The type is trimmed, loses its leading dot and is lower-cased: " .MOV " gives clip.mov. The
  // last row has no path at all, so the base is the message id, an underscore and the time, and
  // the type is still appended.
  const std::vector<Case> cases = {
      {"/v/clip", "", " .MOV ", 0, "clip.mov"},
      {"/v/clip", "", "", 0, "clip.mp4"},
      {"/v/clip.webm", "", "mov", 0, "clip.webm"},
      {"", "/c/cover", "mov", 4, "cover.jpg"},
      {"", "/c/cover.png", "", 4, "cover.png"},
      {"", "", "MKV", 0, "m1_1700000000123.mkv"},
  };
  for (const auto& c : cases) {
    auto msg = NamesMsg(5);
    msg.videoElem.emplace();
    msg.videoElem->videoPath = c.videoPath;
    msg.videoElem->snapshotPath = c.snapshotPath;
    msg.videoElem->videoType = c.videoType;
    EXPECT_EQ(defaultDownloadFileName(NamesOpt("m1", c.sub), msg, 1700000000123), c.want) << c.videoPath << c.snapshotPath;
  }
}

TEST(ElemDownloadNames, NamesByElementAndTheUnderscoreAndTimeFallback) {
  auto file = NamesMsg(6);
  file.fileElem.emplace().fileName = "report.pdf";
  EXPECT_EQ(defaultDownloadFileName(NamesOpt("m1"), file, 5), "report.pdf");
  // A new name in the options comes before the element's own name.
  auto renamed = NamesOpt("m1");
  renamed.newFileName = "mine.txt";
  EXPECT_EQ(defaultDownloadFileName(renamed, file, 5), "mine.txt");

  auto folder = NamesMsg(17);
  folder.folderElem.emplace().fileName = "docs";
  EXPECT_EQ(defaultDownloadFileName(NamesOpt("m1"), folder, 5), "docs.zip");
  // The check for an existing .zip ignores case; otherwise this would become docs.ZIP.zip. The
  // name keeps its own spelling.
  folder.folderElem->fileName = "docs.ZIP";
  EXPECT_EQ(defaultDownloadFileName(NamesOpt("m1"), folder, 5), "docs.ZIP");

  auto sound = NamesMsg(4);
  // The trailing slash is dropped before the last path segment is taken, so the result is
  // voice.m4a and not an empty name.
  sound.soundElem.emplace().path = "/a/b/voice.m4a/";
  EXPECT_EQ(defaultDownloadFileName(NamesOpt("m1"), sound, 5), "voice.m4a");
  // Nothing but slashes leaves no segment, so the fallback applies. The message is m1 and the
  // options say m2: the options' id is the one used.
  sound.soundElem->path = "///";
  EXPECT_EQ(defaultDownloadFileName(NamesOpt("m2"), sound, 42), "m2_42");

  // Given in the options without any id or name: an underscore and the time.
  auto bare = NamesMsg(6, "");
  bare.fileElem.emplace();
  EXPECT_EQ(defaultDownloadFileName(NamesOpt(""), bare, 1700000000999), "_1700000000999");
}

// Sub type 1 is the origin, 2 the large variant, and both 0 and 3 the thumbnail. The extension
// comes from the variant's path, or from its url when the path is empty, and keeps its case,
// unlike a video's type.
TEST(ElemDownloadNames, ImageNamesUseTheVariantsExtension) {
  auto msg = NamesMsg(3, " m-img ");
  msg.imageElem.emplace();
  msg.imageElem->originImage.emplace().path = " /p/photo.PNG ";
  msg.imageElem->largeImage.emplace().url = "https://h/x/large.webp";
  msg.imageElem->thumbImage.emplace().path = "/p/thumb.";
  EXPECT_EQ(imageDownloadFileName(nullptr, msg, 1), "m-img_image_origin.PNG");
  EXPECT_EQ(imageDownloadFileName(nullptr, msg, 2), "m-img_image_large.webp");
  EXPECT_EQ(imageDownloadFileName(nullptr, msg, 0), "m-img_image_thumb.jpg") << "a lone dot is no extension";
  // The options' id, trimmed, replaces the message's.
  auto opt = NamesOpt(" m-opt ", 3);
  EXPECT_EQ(imageDownloadFileName(&opt, msg, 3), "m-opt_image_thumb.jpg");
  // With neither options nor a message id, the prefix goes together with its underscore.
  msg.msgId.clear();
  EXPECT_EQ(imageDownloadFileName(nullptr, msg, 1), "image_origin.PNG");
}

// The result includes the dot and is empty when the extension is refused. Up to 16 characters may
// follow the last dot: the row ending in f has exactly 16 and is kept, the one ending in g has 17
// and is dropped. Anything but ASCII letters and digits after that dot also refuses it, so a
// slash, a query or a space yields nothing.
TEST(ElemDownloadNames, OnlyShortPlainExtensionsAreKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.pdf", ".pdf"},
      {"archive.tar.gz", ".gz"},
      {"a.0123456789abcdef", ".0123456789abcdef"},
      {"a.0123456789abcdefg", ""},
      {"a.", ""},
      {"noext", ""},
      {"a.b/c", ""},
      {"a.p-f", ""},
      {"a.pdf?x=1", ""},
      {"a.é", ""},
      {"a. pdf", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(boundedDownloadExtension(name), want) << name;
}

TEST(ElemDownloadNames, ObjectReferencesAndSizesFollowTheElementTable) {
  auto img = NamesMsg(3);
  img.imageElem.emplace();
  img.imageElem->thumbImage.emplace();
  // The padding shows that id, provider and key are each trimmed.
  img.imageElem->thumbImage->objectId = " o-thumb ";
  img.imageElem->thumbImage->providerId = " pv ";
  img.imageElem->thumbImage->objectKey = " k/0 ";
  img.imageElem->thumbImage->size = 10;
  img.imageElem->originImage.emplace();
  img.imageElem->originImage->objectId = "o-origin";
  img.imageElem->originImage->size = 30;
  EXPECT_EQ(resolveMediaObjectID(img, 0), "o-thumb");
  EXPECT_EQ(resolveMediaObjectID(img, 1), "o-origin");
  // The large variant names nothing: the id falls back, the size is the wanted variant's.
  EXPECT_EQ(resolveMediaObjectID(img, 2), "o-origin");
  EXPECT_EQ(messageElemSize(&img, 2), 0);
  EXPECT_EQ(messageElemSize(&img, 1), 30);
  EXPECT_EQ(messageElemSize(&img, 3), 10);
  EXPECT_EQ(resolveMediaObjectRef(img, 0), (std::pair<std::string, std::string>{"pv", "k/0"}));
  EXPECT_EQ(resolveMediaObjectRef(img, 3), (std::pair<std::string, std::string>{"pv", "k/0"}));
  // The origin has an object id but no provider and key, and the thumbnail's pair is not lent to
  // it.
  EXPECT_EQ(resolveMediaObjectRef(img, 1), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(resolveMediaObjectRef(img, 5), (std::pair<std::string, std::string>{})) << "only 0 and 3 are thumbnails by reference";

  auto video = NamesMsg(5);
  video.videoElem.emplace();
  video.videoElem->videoObjectId = "o-v";
  video.videoElem->coverObjectId = "o-c";
  video.videoElem->coverProviderId = "pv";
  video.videoElem->coverObjectKey = "c/0";
  video.videoElem->videoSize = 100;
  video.videoElem->snapshotSize = 7;
  EXPECT_EQ(resolveMediaObjectID(video, 4), "o-c");
  EXPECT_EQ(resolveMediaObjectID(video, 0), "o-v");
  EXPECT_EQ(resolveMediaObjectRef(video, 4), (std::pair<std::string, std::string>{"pv", "c/0"}));
  // The cover's provider and key do not stand in for the video itself.
  EXPECT_EQ(resolveMediaObjectRef(video, 0), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(messageElemSize(&video, 4), 7);
  EXPECT_EQ(messageElemSize(&video, 0), 100);

  auto sound = NamesMsg(4);
  sound.soundElem.emplace().objectId = "o-s";
  sound.soundElem->dataSize = 5;
  // A sound has no variants, so an arbitrary sub type such as 9 still reads the same object and
  // size.
  EXPECT_EQ(resolveMediaObjectID(sound, 9), "o-s");
  EXPECT_EQ(messageElemSize(&sound, 9), 5);
  EXPECT_EQ(resolveMediaObjectID(NamesMsg(1), 0), "");
  EXPECT_EQ(messageElemSize(nullptr, 0), 0);
}

TEST(ElemDownloadNames, TheDownloadedPathGoesWhereTheElementShowsIt) {
  auto img = NamesMsg(3);
  img.imageElem.emplace();
  img.imageElem->largeImage.emplace().objectId = "o-l";
  // The variant is replaced as a whole rather than edited, which is why the object id set above is
  // gone afterwards.
  patchDownloadedPath(img, 2, "/s/large.jpg");
  ASSERT_TRUE(img.imageElem->largeImage);
  EXPECT_EQ(img.imageElem->largeImage->path, "/s/large.jpg");
  EXPECT_EQ(img.imageElem->largeImage->objectId, "") << "the variant holds only the path";
  auto bare = NamesMsg(3);
  // The message has no image element yet; the element and its thumbnail are created to hold the
  // path.
  patchDownloadedPath(bare, 0, "/s/t.jpg");
  ASSERT_TRUE(bare.imageElem && bare.imageElem->thumbImage);
  EXPECT_EQ(bare.imageElem->thumbImage->path, "/s/t.jpg");

  auto video = NamesMsg(5);
  video.videoElem.emplace();
  // Here the element is kept: the second call must not wipe the cover path set by the first.
  patchDownloadedPath(video, 4, "/s/c.jpg");
  patchDownloadedPath(video, 0, "/s/v.mp4");
  EXPECT_EQ(video.videoElem->snapshotPath, "/s/c.jpg");
  EXPECT_EQ(video.videoElem->videoPath, "/s/v.mp4");

  auto folder = NamesMsg(17);
  // A folder shows its location in two fields, and both have to be set.
  patchDownloadedPath(folder, 0, "/s/k_folder");
  ASSERT_TRUE(folder.folderElem);
  EXPECT_EQ(folder.folderElem->path, "/s/k_folder");
  EXPECT_EQ(folder.folderElem->localPath, "/s/k_folder");
  patchDownloadedPath(folder, 0, "");
  EXPECT_EQ(folder.folderElem->path, "/s/k_folder") << "an empty path changes nothing";
}

}  // namespace
}  // namespace pc::api_impl::msg_elem_download
