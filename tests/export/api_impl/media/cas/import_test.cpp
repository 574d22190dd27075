// Imports of local files and of a message's media, the in-flight claims that serialise them, and
// the paths the mapping fills from the store.
#include <atomic>
#include <future>
#include <thread>

#include "export/api_impl/media/cas_import/message_media.h"
#include "media_cas_fixture.h"

namespace pc::api_impl::media_cas_tests {
namespace {

using namespace media_cas;
using namespace media_cas_import;
using media_cas_inflight::acquireMediaCASInflight;

// Runs imports through the real store in the fixture's temporary directory, with test hooks to
// watch and steer them. An import copies the source into staging and commits it under its object
// id, and the hook set here counts those copies, which tells an answer from the index apart from
// fresh work. Message imports repeat this for each local media field and write the stored paths
// back into the message; the mapping goes the other way and fills paths from the index. Claims let
// a second import of the same id wait for the first one's result.
class MediaImportTest : public MediaStoreTest {
 protected:
  // The base SetUp has to come first because it builds the directory and the store. The hook
  // captures this fixture, so it must be gone before the fixture is; the base TearDown clears it.
  void SetUp() override {
    MediaStoreTest::SetUp();
    media_cas_import::testing_hooks::SetBeforeStagingCopy([this](const std::string&) {
      ++copies_;
      return errs::Error();
    });
  }
  // Atomic because the concurrent test raises it from std::async threads.
  std::atomic<int> copies_{0};
  // Only the instance's presence counts for these calls.
  int instanceStandIn_ = 0;
  // The pointer leads to a plain int, so it is good for a null check and nothing else; code that
  // reads through it would break these tests.
  const core::CoreInstance* inst_ = reinterpret_cast<const core::CoreInstance*>(&instanceStandIn_);
};

TEST_F(MediaImportTest, AFileInTheStoreIsIndexedWithoutACopy) {
  const auto staging = Put("shared/media_staging/s.png", "png");
  // Committing under "first-id" gives a file that already lies in the store. Importing that path
  // under "second-id" then adds an index entry, so two ids share one blob.
  const std::string stored = CasValue(commitStagingToCAS("first-id", staging.string(), "png"));
  auto again = importLocalFileToCAS("second-id", stored);
  ASSERT_TRUE(again) << errs::Text(again.error());
  EXPECT_EQ(*again, stored);
  EXPECT_EQ(getMediaCASIndex("second-id"), stored);
  EXPECT_EQ(copies_, 0);
  // An id stored already answers at once, wherever the new file lies.
  EXPECT_EQ(CasValue(importLocalFileToCAS("second-id", Put("host/other.png", "other").string())), stored);
  EXPECT_EQ(copies_, 0);
}

TEST_F(MediaImportTest, AnImportCopiesIntoTheStoreAndLeavesTheSourceAlone) {
  const auto src = Put("host/doc.pdf", "pdf bytes");
  // Blanks around the id and around the path are both trimmed; the extension of the stored name
  // comes from the source path.
  auto stored = importLocalFileToCAS(" doc ", " " + src.string() + " ");
  ASSERT_TRUE(stored) << errs::Text(stored.error());
  EXPECT_EQ(*stored, mediaCASBlobPath("doc", ".pdf"));
  EXPECT_EQ(Read(*stored), "pdf bytes");
  EXPECT_EQ(CasModeOf(*stored), 0444u);
  // The stored copy is read-only while the source stays writable, so the read-only mark must not
  // reach the user's own file.
  EXPECT_EQ(CasModeOf(src), 0644u);
  // The copy passes through staging, and a finished import leaves nothing there.
  EXPECT_TRUE(sfs::is_empty(StagingRoot()));
}

// Two imports of one id: the first owns the copy and is held inside it until the second waits.
TEST_F(MediaImportTest, ConcurrentImportsCopyOnceAndShareTheResult) {
  // The promises form a handshake. The first import signals "copying" from inside its copy, the
  // main thread then starts the second, and the second signals "waiting" as it is about to wait on
  // the claim, which lets the first go on. The overlap is therefore certain and does not depend on
  // timing. Both promises are new in each round, since a promise can be set once only.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing copy" : "good copy");
    const std::string id = failing ? "bad-id" : "good-id";
    const auto src = Put("host/" + id + ".bin", "shared bytes");
    std::promise<void> waiting;
    std::promise<void> copying;
    copies_ = 0;
    media_cas_import::testing_hooks::SetBeforeStagingCopy([&](const std::string&) {
      ++copies_;
      // A second copy would set this promise again and throw, on top of failing the count below.
      copying.set_value();
      waiting.get_future().wait();
      return failing ? errs::New("disk full") : errs::Error();
    });
    media_cas_inflight::testing_hooks::SetBeforeWait([&](const std::string&) { waiting.set_value(); });
    auto first = std::async(std::launch::async, [&] { return importLocalFileToCAS(id, src.string()); });
    // Without this wait the second import might take the claim first and the roles would be
    // swapped.
    copying.get_future().wait();
    auto second = std::async(std::launch::async, [&] { return importLocalFileToCAS(id, src.string()); });
    const auto a = first.get();
    const auto b = second.get();
    // One copy serves both callers, and in the failing round the waiter receives the owner's error
    // instead of trying again by itself.
    EXPECT_EQ(copies_, 1);
    if (failing) {
      ASSERT_FALSE(a);
      ASSERT_FALSE(b);
      EXPECT_EQ(errs::Text(a.error()), "disk full");
      EXPECT_EQ(errs::Text(b.error()), "disk full");
      EXPECT_TRUE(sfs::is_empty(StagingRoot()));
    } else {
      ASSERT_TRUE(a && b);
      EXPECT_EQ(*a, *b);
      EXPECT_EQ(Read(*a), "shared bytes");
    }
    // The hook refers to a promise local to this round, so it is removed before that promise is
    // destroyed.
    media_cas_inflight::testing_hooks::SetBeforeWait(nullptr);
  }
}

TEST_F(MediaImportTest, AClaimIsReleasedOnlyByItsOwnOwner) {
  // The ids are trimmed, so " x " and "x" meet on the same claim: the first caller owns it and the
  // second becomes a waiter.
  auto owner = acquireMediaCASInflight(" x ");
  auto waiter = acquireMediaCASInflight("x");
  EXPECT_FALSE(owner.waited());
  EXPECT_TRUE(waiter.waited());
  waiter.Release(errs::New("ignored"));  // a waiter's release does nothing
  owner.Release(errs::New("owner failed"));
  // Wait returns what the owner released with, not the error the waiter passed above.
  EXPECT_EQ(errs::Text(waiter.Wait()), "owner failed");
  // A later owner's claim survives a second release of the earlier one.
  auto later = acquireMediaCASInflight("x");
  EXPECT_FALSE(later.waited());
  // The first owner releases again while a newer claim on "x" is open. The next caller still has
  // to wait, so a release must check that the claim is its own and not just match the id.
  owner.Release(nullptr);
  EXPECT_TRUE(acquireMediaCASInflight("x").waited());
  later.Release(nullptr);
  // Blank ids get private claims that meet nobody.
  auto blank1 = acquireMediaCASInflight(" ");
  // Both ids are blank after trimming, yet neither caller waits; sharing a claim here would make
  // unrelated imports wait for each other.
  auto blank2 = acquireMediaCASInflight("");
  EXPECT_FALSE(blank1.waited());
  EXPECT_FALSE(blank2.waited());
  blank1.Release(nullptr);
  blank2.Release(nullptr);
}

vymodel::Image CasImg(const std::string& objectId, const std::string& path) {
  vymodel::Image image;
  image.objectId = objectId;
  image.path = path;
  return image;
}

// The fixed message id "m1" is the stem of the provisional ids expected later, such as "m1-video".
// In these tests type 3 carries an image, 4 a sound, 5 a video and 17 a folder.
vymodel::Message CasMediaMessage(int16_t type) {
  vymodel::Message m;
  m.msgId = "m1";
  m.elemType = type;
  return m;
}

TEST_F(MediaImportTest, AMessagesMediaGetsProvisionalIdsAndStoredPaths) {
  const auto video = Put("host/clip.mp4", "video");
  const auto cover = Put("host/cover.jpg", "cover");
  vymodel::Message v = CasMediaMessage(5);
  v.videoElem.emplace();
  v.videoElem->videoPath = video.string();
  v.videoElem->snapshotPath = cover.string();
  // The elements have no object ids yet, so the import builds them from the message id and a
  // suffix, then replaces both host paths with stored ones.
  ASSERT_EQ(importMessageMediaToCAS(inst_, v), nullptr);
  EXPECT_EQ(v.videoElem->videoObjectId, "m1-video");
  EXPECT_EQ(v.videoElem->coverObjectId, "m1-snapshot");
  EXPECT_EQ(v.videoElem->videoPath, mediaCASBlobPath("m1-video", ".mp4"));
  EXPECT_EQ(v.videoElem->snapshotPath, mediaCASBlobPath("m1-snapshot", ".jpg"));
  // The provisional id is indexed as well, so a later lookup or re-key can find the blob by it.
  EXPECT_EQ(lookupCASByObjectId("m1-video"), v.videoElem->videoPath);

  Put("host/folder/inner.txt", "inner");
  vymodel::Message f = CasMediaMessage(17);
  f.folderElem.emplace();
  f.folderElem->path = (dir_ / "host" / "folder").string();
  ASSERT_EQ(importMessageMediaToCAS(inst_, f), nullptr);
  EXPECT_EQ(f.folderElem->objectId, "m1-folder");
  EXPECT_EQ(f.folderElem->localPath, mediaCASFolderPath("m1-folder"));
  // The folder's source path is overwritten too, so both fields end up naming the stored copy.
  EXPECT_EQ(f.folderElem->path, f.folderElem->localPath);

  // Images keep their own ids; the thumbnail comes first, then the origin (the large one only
  // when there is no origin).
  vymodel::Message img = CasMediaMessage(3);
  img.imageElem.emplace();
  img.imageElem->thumbImage = CasImg("t-id", Put("host/t.jpg", "t").string());
  img.imageElem->originImage = CasImg("o-id", Put("host/o.jpg", "o").string());
  img.imageElem->largeImage = CasImg("l-id", Put("host/l.jpg", "l").string());
  // The large image now holds a URL that must come through unchanged, since the origin image is
  // present.
  img.imageElem->largeImage->path = "https://host/l.jpg";
  ASSERT_EQ(importMessageMediaToCAS(inst_, img), nullptr);
  EXPECT_EQ(img.imageElem->thumbImage->path, mediaCASBlobPath("t-id", "jpg"));
  EXPECT_EQ(img.imageElem->originImage->path, mediaCASBlobPath("o-id", "jpg"));
  EXPECT_EQ(img.imageElem->largeImage->path, "https://host/l.jpg");
  // Nothing local: nothing changes. Other kinds: nothing at all.
  vymodel::Message sound = CasMediaMessage(4);
  sound.soundElem.emplace();
  sound.soundElem->path = "https://host/s.aac";
  // A remote path is skipped without an error, and no provisional id is made for it.
  ASSERT_EQ(importMessageMediaToCAS(inst_, sound), nullptr);
  EXPECT_EQ(sound.soundElem->objectId, "");
  vymodel::Message text = CasMediaMessage(1);
  EXPECT_EQ(importMessageMediaToCAS(inst_, text), nullptr);
}

TEST_F(MediaImportTest, MessageImportFailures) {
  const auto local = Put("host/x.bin", "x").string();
  vymodel::Message noInstance = CasMediaMessage(6);
  // This message also lacks its element, which alone would give kArgs as the loop below shows, so
  // the instance is checked first.
  EXPECT_EQ(CasCodeOf(importMessageMediaToCAS(nullptr, noInstance)), errcode::kCoreNotReady);
  for (int16_t type : {3, 4, 5, 6, 17}) {
    vymodel::Message m = CasMediaMessage(type);
    EXPECT_EQ(CasCodeOf(importMessageMediaToCAS(inst_, m)), errcode::kArgs) << "element missing, type " << type;
  }
  vymodel::Message img = CasMediaMessage(3);
  img.imageElem.emplace();
  // Images get no provisional id, so a blank one is refused even though the file exists.
  img.imageElem->thumbImage = CasImg(" ", local);
  EXPECT_EQ(CasCodeOf(importMessageMediaToCAS(inst_, img)), errcode::kArgs);
  // The first failing import ends the call; what was imported before stays changed.
  vymodel::Message v = CasMediaMessage(5);
  v.videoElem.emplace();
  v.videoElem->videoPath = local;
  // The video can be imported and the snapshot cannot. There is no rollback: the video path
  // already points into the store when the call returns its error.
  v.videoElem->snapshotPath = (dir_ / "host" / "missing.jpg").string();
  EXPECT_EQ(CasCodeOf(importMessageMediaToCAS(inst_, v)), errcode::kFileLocal);
  EXPECT_EQ(v.videoElem->videoPath, mediaCASBlobPath("m1-video", ".bin"));
}

TEST_F(MediaImportTest, TheMappingFillsOnlyUnusablePathsFromTheStore) {
  const std::string blob = CasValue(importLocalFileToCAS("obj-img", Put("host/i.jpg", "i").string()));
  const std::string folder = CasValue(importLocalFolderToCAS("obj-dir", Put("host/d/f.txt", "f").parent_path().string()));
  const auto usable = Put("host/own.jpg", "own").string();

  vymodel::Message img = CasMediaMessage(3);
  img.imageElem.emplace();
  img.imageElem->originImage = CasImg("obj-img", "");
  // A URL counts as unusable here and is replaced by the stored blob, unlike the thumbnail's
  // existing local file, which stays although its id is stored too.
  img.imageElem->largeImage = CasImg("obj-img", "https://h/i.jpg");
  img.imageElem->thumbImage = CasImg("obj-img", usable);
  fillMissingLocalPathsFromCAS(inst_, img);
  EXPECT_EQ(img.imageElem->originImage->path, blob);
  EXPECT_EQ(img.imageElem->largeImage->path, blob);
  EXPECT_EQ(img.imageElem->thumbImage->path, usable);

  // A folder message whose path is a file is not usable: both fields take the stored folder.
  vymodel::Message f = CasMediaMessage(17);
  f.folderElem.emplace();
  f.folderElem->objectId = "obj-dir";
  f.folderElem->path = usable;
  fillMissingLocalPathsFromCAS(inst_, f);
  EXPECT_EQ(f.folderElem->path, folder);
  EXPECT_EQ(f.folderElem->localPath, folder);

  // Nothing stored, or no instance: nothing changes.
  vymodel::Message s = CasMediaMessage(4);
  s.soundElem.emplace();
  s.soundElem->objectId = "unknown";
  // An id without an index entry leaves the path empty and makes no failure visible to the caller.
  fillMissingLocalPathsFromCAS(inst_, s);
  EXPECT_EQ(s.soundElem->path, "");
  vymodel::Message again = CasMediaMessage(3);
  again.imageElem.emplace();
  again.imageElem->originImage = CasImg("obj-img", "");
  // Unlike the message import, which reports kCoreNotReady, the mapping simply does nothing
  // without an instance.
  fillMissingLocalPathsFromCAS(nullptr, again);
  EXPECT_EQ(again.imageElem->originImage->path, "");
}

TEST_F(MediaImportTest, AFolderImportCopiesNoLinkThatLeadsOut) {
  Put("host/send/in.txt", "in");
  const auto secret = Put("host/secret.txt", "secret");
  // One link leads to a file beside the sent folder, the other to a file within it. Copying the
  // first would carry a file into the store that was not part of the folder.
  sfs::create_symlink(secret, dir_ / "host" / "send" / "out.txt");
  sfs::create_symlink(dir_ / "host" / "send" / "in.txt", dir_ / "host" / "send" / "alias.txt");
  auto stored = importLocalFolderToCAS("send", (dir_ / "host" / "send").string());
  ASSERT_TRUE(stored) << errs::Text(stored.error());
  // exists follows links and the secret file is still there, so this would also catch a link that
  // had been copied as a link. The import as a whole succeeds without the entry.
  EXPECT_FALSE(sfs::exists(sfs::path(*stored) / "out.txt"));
  // The inner link arrives as an ordinary file holding its target's bytes, so the stored folder
  // does not depend on the source.
  EXPECT_EQ(Read(sfs::path(*stored) / "alias.txt"), "in");
  EXPECT_FALSE(sfs::is_symlink(sfs::path(*stored) / "alias.txt"));
}

}  // namespace
}  // namespace pc::api_impl::media_cas_tests
