// Which pieces of a message still need an upload, and the 100 MiB limit over their local sizes.
// Large files are sparse: only their length counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/api_impl/msg/upload/resource_limit.h"
#include "export/api_impl/msg/upload/upload_needs.h"

namespace pc::api_impl::msg_upload {
namespace {

namespace fs = std::filesystem;

// An id of this form marks a piece as uploaded. Ids such as "m1-file" or "m1-sound" in the cases
// below leave the upload still due.
constexpr const char* kUploaded = "obj-7f3a";  // no local-media suffix
constexpr int64_t kMiB = 1024 * 1024;

// Every test gets an empty directory of its own and leaves nothing behind.
class ResourceLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory;
    // remove_all clears what an aborted run with the same id left.
    dir_ = fs::temp_directory_path() / ("pc_resource_limit_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A sparse file of `size` bytes.
  std::string File(const std::string& rel, int64_t size) const {
    const fs::path p = dir_ / rel;
    // Lets a test name nested files such as "tree/sub/b" without creating the folders first.
    fs::create_directories(p.parent_path());
    // resize_file needs an existing file, so an empty one is created and closed before its length
    // is set.
    std::ofstream(p).close();
    fs::resize_file(p, static_cast<uintmax_t>(size));
    return p.string();
  }

  fs::path dir_;
};

vymodel::Image Img(std::string path, std::string objectId) {
  vymodel::Image i;
  i.path = std::move(path);
  i.objectId = std::move(objectId);
  return i;
}

TEST_F(ResourceLimit, PendingSizesByKind) {
  const std::string thumb = File("t.jpg", 10);
  const std::string origin = File("o.jpg", 200);
  const std::string large = File("l.jpg", 300);
  const std::string empty = File("e.bin", 0);
  const std::string cover = File("c.jpg", 20);
  const std::string video = File("v.mp4", 4000);
  // Two files at different depths, 5 and 7 bytes, so the folder case expects 12 only if the walk
  // goes below the first level.
  File("tree/a", 5);
  File("tree/sub/b", 7);
  const std::string tree = (dir_ / "tree").string();

  // The arguments are thumbnail, large, origin, and an absent one stays nullopt.
  auto image = [](std::optional<vymodel::Image> t, std::optional<vymodel::Image> l, std::optional<vymodel::Image> o) {
    vymodel::Message m;
    m.elemType = 3;
    m.imageElem.emplace();
    m.imageElem->thumbImage = std::move(t);
    m.imageElem->largeImage = std::move(l);
    m.imageElem->originImage = std::move(o);
    return m;
  };
  auto videoMsg = [](std::string v, std::string vId, std::string c, std::string cId) {
    vymodel::Message m;
    m.elemType = 5;
    m.videoElem.emplace();
    m.videoElem->videoPath = std::move(v);
    m.videoElem->videoObjectId = std::move(vId);
    m.videoElem->snapshotPath = std::move(c);
    m.videoElem->coverObjectId = std::move(cId);
    return m;
  };
  // Kind 6 fills the file element; any other kind, 17 in the cases, fills the folder element with
  // the same three values.
  auto fileMsg = [](int16_t kind, std::string localPath, std::string path, std::string objectId) {
    vymodel::Message m;
    m.elemType = kind;
    if (kind == 6) {
      m.fileElem.emplace();
      m.fileElem->localPath = std::move(localPath);
      m.fileElem->path = std::move(path);
      m.fileElem->objectId = std::move(objectId);
    } else {
      m.folderElem.emplace();
      m.folderElem->localPath = std::move(localPath);
      m.folderElem->path = std::move(path);
      m.folderElem->objectId = std::move(objectId);
    }
    return m;
  };
  vymodel::Message sound;
  sound.elemType = 4;
  sound.soundElem.emplace();
  // The blanks around the path have to be trimmed before the file can be found, giving 20 bytes.
  sound.soundElem->path = " " + cover + " ";
  sound.soundElem->objectId = "m1-sound";
  // A text message that also holds a file element with a real 4000-byte path: the kind decides
  // what is looked at, so it needs no upload.
  vymodel::Message text;
  text.elemType = 1;
  text.fileElem.emplace();
  text.fileElem->path = video;

  // Sizes and the upload flag are separate answers. An empty or missing file adds no size but
  // still needs an upload, whereas web addresses and uploaded pieces give neither. The large image
  // counts only when there is no origin: {10, 200} with one, {10, 300} without.
  const struct {
    const char* name;
    vymodel::Message msg;
    std::vector<int64_t> sizes;
    bool needsUpload;
  } cases[] = {
      {"image: thumbnail then origin", image(Img(thumb, "m1-img-thumb"), Img(large, ""), Img(origin, "")), {10, 200}, true},
      {"image: the large one without origin", image(Img(thumb, ""), Img(large, ""), std::nullopt), {10, 300}, true},
      {"image: uploaded thumbnail", image(Img(thumb, kUploaded), std::nullopt, Img(origin, "")), {200}, true},
      {"image: all uploaded", image(Img(thumb, kUploaded), std::nullopt, Img(origin, kUploaded)), {}, false},
      {"image: web addresses", image(Img("https://x/t", ""), std::nullopt, Img("http://x/o", "")), {}, false},
      {"image: empty file counts nothing", image(Img(empty, ""), std::nullopt, std::nullopt), {}, true},
      {"sound: trimmed local path", sound, {20}, true},
      {"video: cover then video", videoMsg(video, "", cover, ""), {20, 4000}, true},
      {"video: uploaded video, local cover", videoMsg(video, kUploaded, cover, "m1-snapshot"), {20}, true},
      {"video: all uploaded", videoMsg(video, kUploaded, cover, kUploaded), {}, false},
      {"file: local path first", fileMsg(6, origin, large, ""), {200}, true},
      {"file: path when no local path", fileMsg(6, "", large, "m1-file"), {300}, true},
      {"file: uploaded", fileMsg(6, origin, "", kUploaded), {}, false},
      {"file: missing file", fileMsg(6, (dir_ / "gone").string(), "", ""), {}, true},
      {"folder: every file below it", fileMsg(17, "", tree, "m1-folder"), {12}, true},
      {"folder: uploaded", fileMsg(17, "", tree, kUploaded), {}, false},
      {"text carries nothing to upload", text, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vectors are compared in order, so the thumbnail or cover must come before the main
    // piece.
    EXPECT_EQ(pendingResourceSizes(c.msg), c.sizes);
    EXPECT_EQ(messageNeedsPlatformUpload(c.msg), c.needsUpload);
  }
}

// The limit holds for each piece and not for their sum: a 1 MiB cover beside a video of exactly
// the limit still passes.
TEST_F(ResourceLimit, ExactlyOneHundredMiBPassesOneByteMoreDoesNot) {
  vymodel::Message video;
  video.elemType = 5;
  video.videoElem.emplace();
  video.videoElem->snapshotPath = File("cover.jpg", kMiB);
  video.videoElem->videoPath = File("movie.mp4", kResourceSizeLimit);
  EXPECT_FALSE(resourceExceeds(video, kResourceSizeLimit));
  video.videoElem->videoPath = File("bigger.mp4", kResourceSizeLimit + 1);
  EXPECT_TRUE(resourceExceeds(video, kResourceSizeLimit));
  // A negative limit switches the check off, even for the file that was just too large.
  EXPECT_FALSE(resourceExceeds(video, -1));
  // Uploaded already: whatever its size.
  video.videoElem->videoObjectId = kUploaded;
  EXPECT_FALSE(resourceExceeds(video, kResourceSizeLimit));

  vymodel::Message folder;
  folder.elemType = 17;
  folder.folderElem.emplace();
  // Each file alone is about half the limit, but together they make the limit plus one byte. Only
  // the sum can exceed it.
  File("big/a", kResourceSizeLimit / 2);
  File("big/b/c", kResourceSizeLimit / 2 + 1);
  folder.folderElem->path = (dir_ / "big").string();
  EXPECT_TRUE(resourceExceeds(folder, kResourceSizeLimit)) << "a folder counts the sum of its files";
}

}  // namespace
}  // namespace pc::api_impl::msg_upload
