// The element download task against the development node: a file into the media store and its
// recorded path, a folder unpacked, the next call without a request, the thumbnail answered from
// the store or fetched directly into staging, a web address as local path, two tasks of one object,
// a cancel while waiting, and the recording of imported paths.
#include "elem_download_fixture.h"
#include "export/api_impl/media/folder_zip/folder_zip.h"
#include "export/api_impl/msg/elem_download/downloaded_paths.h"

namespace pc::api_impl::msg_elem_download::elem_testing {
namespace {

// Runs whole download tasks against the development node and checks what each leaves behind. A
// test typically seeds an object, stores a message row, optionally passes a fuller host message in
// the options, and calls Run. It then compares the answered path with the file on disk, the path
// recorded for the stored message, the change events, the branch named in the log and the node's
// request counts. Those counts show whether an answer came from the store or from the network. The
// two-task tests use RunOwnerAndWaiter to hold the first task inside its part request until the
// second is waiting.
constexpr int64_t kElKiB = 1024;

TEST_F(ElemDownloadTest, AFileComesIntoTheStoreReadOnlyIsRecordedAndTheNextCallFetchesNothing) {
  // Two parts of 40960 and 9000 bytes, 49960 in all, so that joining parts is covered as well; the
  // request check below expects one fetch for each.
  const std::string plain = Seed("o-file", {40 * kElKiB, 9000});
  StoreFileRow("m-file", "o-file", "report.pdf", static_cast<int64_t>(plain.size()));
  auto path = Run(Opt("m-file"));
  ASSERT_TRUE(path) << errs::Text(path.error());
  EXPECT_EQ(*path, media_cas::mediaCASBlobPath("o-file", ".pdf"));
  EXPECT_EQ(DlReadFile(*path), plain);
  // 0444 is read for everyone and write for nobody.
  EXPECT_EQ(ModeOf(*path), 0444u);
  auto ex = StoredEx("m-file");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->fileLocalPath, *path);
  EXPECT_EQ(ContentFilePath("m-file"), *path) << "the file path column of the stored message";
  EXPECT_FALSE(Catalog(HostMsg("m-file", 6), "o-file")) << "the catalog is cleared after the commit";
  EXPECT_FALSE(Exists(media_cas::mediaPartStagingDir("o-file")));
  const auto changed = Changed("m-file");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["fileElem"].value("path", ""), *path);
  EXPECT_EQ(changed[0]["fileElem"].value("localPath", ""), *path);
  EXPECT_FALSE(WaitLog("msg-dl- branch=network msgId=m-file sub=0 reason=empty_path objectId=o-file").empty());
  EXPECT_FALSE(WaitLog("msg-dl- branch=network_done msgId=m-file sub=0 dest=" + *path).empty());
  EXPECT_EQ(GetIndexes("o-file", 2).size(), 2u);

  // The counters are taken after the first download, so an unchanged value proves that the second
  // call sent neither a part request nor a detail request.
  const size_t requests = ObjectRequests();
  const size_t details = Details();
  auto again = Run(Opt("m-file"));
  ASSERT_TRUE(again) << errs::Text(again.error());
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(ObjectRequests(), requests);
  EXPECT_EQ(Details(), details);
  EXPECT_FALSE(WaitLog("msg-dl- branch=reuse_path msgId=m-file sub=0 path=" + *path).empty());
  EXPECT_EQ(Changed("m-file", 2).size(), 2u) << "the reused path is announced too";
  // Nothing of the task stays registered.
  EXPECT_FALSE(file_object_download::cancelDownloadTask("m-file_6_0"));
}

TEST_F(ElemDownloadTest, AFolderIsUnpackedIntoItsStoreFolderWithReadOnlyFiles) {
  const sfs::path src = base_ / "folder-src" / "docs";
  sfs::create_directories(src / "sub");
  std::ofstream(src / "a.txt") << "alpha";
  std::ofstream(src / "sub" / "b.txt") << "beta beta";
  const std::string zip = (base_ / "docs.zip").string();
  ASSERT_TRUE(folder_zip::folderToZip(src.string(), zip));
  const std::string archive = DlReadFile(zip);
  // The stored bytes must be encrypted for the same provider and key the task will ask for, here
  // part 0 of o-folder. The seeded sizes are those of the plain archive, not of the encrypted
  // bytes.
  auto wire = filecrypt::EncryptPartPrefix(archive, devnode::ObjectStore::kProviderId, "o-folder/0");
  ASSERT_TRUE(wire);
  Store().SeedObject("o-folder", static_cast<int64_t>(archive.size()),
                     {{0, static_cast<int64_t>(archive.size()), *wire}});

  StoreFileRow("m-folder", "o-folder", "docs", static_cast<int64_t>(archive.size()));
  // The element type is 17 in both the host message and the options. The host message carries the
  // folder element with its name and object id.
  auto host = HostMsg("m-folder", 17);
  host.folderElem.emplace();
  host.folderElem->fileName = "docs";
  host.folderElem->objectId = "o-folder";
  auto opt = Opt("m-folder", 17);
  opt.msg = host;
  auto path = Run(opt);
  ASSERT_TRUE(path) << errs::Text(path.error());
  EXPECT_EQ(*path, media_cas::mediaCASFolderPath("o-folder"));
  EXPECT_TRUE(path->ends_with("_folder"));
  size_t files = 0;
  // Directory iteration has no fixed order, so the contents are gathered into one string and
  // searched instead of being compared file by file.
  std::string seen;
  for (const auto& e : sfs::recursive_directory_iterator(*path)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // The mode is checked on each regular file, including the one in the subfolder; directories
    // are skipped above.
    EXPECT_EQ(ModeOf(e.path().string()), 0444u) << e.path();
    seen += DlReadFile(e.path().string());
  }
  EXPECT_EQ(files, 2u);
  EXPECT_NE(seen.find("alpha"), std::string::npos);
  EXPECT_NE(seen.find("beta beta"), std::string::npos);
  // No staging archive is left behind.
  for (const auto& e : sfs::directory_iterator(StagingRoot())) EXPECT_FALSE(e.path().string().ends_with(".zip")) << e.path();
  auto ex = StoredEx("m-folder");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->folderLocalPath, *path);
  const auto changed = Changed("m-folder");
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed[0]["folderElem"].value("localPath", ""), *path);
}

TEST_F(ElemDownloadTest, AThumbnailInTheStoreIsAnsweredWithoutARequestAndStillRecorded) {
  const std::string staged = StagingRoot() + "/seed.png";
  sfs::create_directories(StagingRoot());
  std::ofstream(staged) << "png bytes";
  // Stored under o-local-thumb, while the host message names o-remote-thumb. A lookup by the
  // message's object id would therefore find nothing, and only the thumbnail's path can lead to
  // this file.
  auto stored = media_cas::commitStagingToCAS("o-local-thumb", staged, ".png");
  ASSERT_TRUE(stored);
  // The message row has to exist before the task runs, because a path for a message the device
  // never stored is not recorded.
  StoreFileMessage("m-thumb");
  auto host = HostMsg("m-thumb", 3);
  host.imageElem.emplace().thumbImage.emplace();
  host.imageElem->thumbImage->path = *stored;
  host.imageElem->thumbImage->objectId = "o-remote-thumb";
  auto opt = Opt("m-thumb", 3, 0);
  opt.msg = host;
  auto path = Run(opt);
  ASSERT_TRUE(path) << errs::Text(path.error());
  EXPECT_EQ(*path, *stored);
  EXPECT_EQ(ObjectRequests(), 0u);
  EXPECT_EQ(Details(), 0u);
  auto ex = StoredEx("m-thumb");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->thumbLocalPath, *stored);
  // A hit in the store still raises a change event, as a real download does.
  EXPECT_EQ(Changed("m-thumb").size(), 1u);
}

TEST_F(ElemDownloadTest, AWebAddressAsLocalPathIsDownloaded) {
  const std::string plain = Seed("o-web", {5000});
  StoreFileMessage("m-web");
  auto host = HostMsg("m-web", 6);
  host.fileElem.emplace();
  // A local path that is a web address does not count as a file on the device. The task goes to
  // the network with reason=http and fetches by the object id, not from this address.
  host.fileElem->localPath = "https://files.example/report.pdf";
  host.fileElem->objectId = "o-web";
  host.fileElem->fileName = "report.pdf";
  auto opt = Opt("m-web");
  opt.msg = host;
  auto path = Run(opt);
  ASSERT_TRUE(path) << errs::Text(path.error());
  EXPECT_EQ(DlReadFile(*path), plain);
  // The answer is a file in the store, so the web address is not handed back as the path.
  EXPECT_TRUE(Inside(CasRoot(), *path)) << *path;
  EXPECT_FALSE(WaitLog("msg-dl- branch=network msgId=m-web sub=0 reason=http objectId=o-web").empty());
}

TEST_F(ElemDownloadTest, AThumbnailByProviderAndKeyIsFetchedDirectlyAndAnsweredFromStaging) {
  const std::string plain = Seed("o-direct", {7000});
  StoreFileMessage("m-direct");
  auto host = HostMsg("m-direct", 3);
  host.imageElem.emplace().thumbImage.emplace();
  // The thumbnail names its object by provider and key and has no object id. The url serves here
  // for its .png ending, while the bytes come from the object key.
  host.imageElem->thumbImage->providerId = devnode::ObjectStore::kProviderId;
  host.imageElem->thumbImage->objectKey = "o-direct/0";
  host.imageElem->thumbImage->url = "https://cdn.example/t/thumb.png";
  auto opt = Opt("m-direct", 3, 3);
  opt.msg = host;
  auto path = Run(opt);
  ASSERT_TRUE(path) << errs::Text(path.error());
  // Unlike a download by object id, the result stays in the staging folder and is not moved into
  // the store, yet it is made read-only and its path is recorded like the others.
  EXPECT_TRUE(Inside(StagingRoot(), *path)) << *path;
  EXPECT_FALSE(Inside(CasRoot(), *path)) << *path;
  EXPECT_TRUE(path->ends_with(".png")) << *path;
  EXPECT_EQ(DlReadFile(*path), plain);
  EXPECT_EQ(ModeOf(*path), 0444u);
  // One request for part 0, sent straight to the key's address; no detail request comes before it.
  ASSERT_EQ(GetIndexes("o-direct", 1), (std::vector<int32_t>{0}));
  EXPECT_EQ(Gets("o-direct")[0].path, "/p/o-direct/0");
  EXPECT_EQ(Details(), 0u);
  auto ex = StoredEx("m-direct");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->thumbLocalPath, *path);
}

TEST_F(ElemDownloadTest, TwoTasksOfOneFileMakeOneRequestSeriesAndAnswerOnePath) {
  const std::string plain = Seed("o-shared", {30 * kElKiB});
  StoreFileRow("m-shared", "o-shared", "shared.bin", static_cast<int64_t>(plain.size()));
  // Both tasks use the same message and object. The second must find the first still running, so
  // the held and joined flags are asserted before any result is read.
  auto run = RunOwnerAndWaiter("o-shared", Opt("m-shared"), Opt("m-shared"));
  ASSERT_TRUE(run.held) << "the first task's part request reached the node";
  ASSERT_TRUE(run.joined) << "the second task waited for the first";
  ASSERT_TRUE(run.owner) << errs::Text(run.owner.error());
  ASSERT_TRUE(run.waiter) << errs::Text(run.waiter.error());
  EXPECT_EQ(*run.owner, *run.waiter);
  EXPECT_EQ(DlReadFile(*run.owner), plain);
  // The object has a single 30 KiB part. Two independent downloads would have asked for it twice
  // and read the details twice.
  EXPECT_EQ(GetIndexes("o-shared", 1).size(), 1u);
  EXPECT_EQ(Details(), 1u);
  EXPECT_FALSE(
      WaitLog("msg-dl- branch=cas_wait_hit msgId=m-shared sub=0 objectId=o-shared path=" + *run.owner).empty());
}

TEST_F(ElemDownloadTest, ATaskCancelledWhileWaitingFailsOnlyAfterTheObjectIsStored) {
  const std::string plain = Seed("o-both", {20 * kElKiB});
  // Two messages share one object, so their task keys differ: cancelling m-waiter_6_0 leaves the
  // owner's download alone, and each message's record can be checked separately.
  StoreFileRow("m-owner", "o-both", "both.bin", static_cast<int64_t>(plain.size()));
  StoreFileRow("m-waiter", "o-both", "both.bin", static_cast<int64_t>(plain.size()));
  // The cancel does not interrupt the wait.
  bool cancelled = false;
  // The callback cancels the second task while it waits for the first. The cancel reports true
  // because the task is registered by then, but its effect shows once the wait is over.
  auto run = RunOwnerAndWaiter("o-both", Opt("m-owner"), Opt("m-waiter"),
                               [&] { cancelled = file_object_download::cancelDownloadTask("m-waiter_6_0"); });
  ASSERT_TRUE(run.held);
  ASSERT_TRUE(run.joined);
  EXPECT_TRUE(cancelled);
  ASSERT_TRUE(run.owner) << errs::Text(run.owner.error());
  // The waiter fails with the cancel code even though the object it wanted has arrived.
  ASSERT_FALSE(run.waiter);
  EXPECT_EQ(CodeOf(run.waiter.error()), errcode::kDlCancel);
  EXPECT_EQ(media_cas::lookupCASByObjectId("o-both"), *run.owner) << "the object is in the store";
  auto ex = StoredEx("m-waiter");
  // Either no record exists or its file path is empty; both mean that nothing was written for this
  // message.
  EXPECT_TRUE(!ex || ex->fileLocalPath.empty()) << "the cancelled task recorded nothing";
  EXPECT_EQ(GetIndexes("o-both", 1).size(), 1u);
}

TEST_F(ElemDownloadTest, ImportedPathsAreRecordedAndTheMessageRaisedAsSending) {
  StoreFileMessage("m-imp-img");
  auto img = HostMsg("m-imp-img", 3, true);
  // Set to 2 so that the 1 in the event below can only come from the call, not from the message
  // passed in.
  img.status = 2;
  img.imageElem.emplace();
  img.imageElem->thumbImage.emplace().path = "/store/t.jpg";
  img.imageElem->largeImage.emplace().path = "/store/l.jpg";
  img.imageElem->originImage.emplace().path = "/store/o.jpg";
  // One call records all three variants, each in its own field.
  persistImportedMediaPaths(*real_.inst, "t-imp", img);
  auto ex = StoredEx("m-imp-img");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->thumbLocalPath, "/store/t.jpg");
  EXPECT_EQ(ex->largeLocalPath, "/store/l.jpg");
  EXPECT_EQ(ex->originLocalPath, "/store/o.jpg");
  auto changed = Changed("m-imp-img");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].value("status", 0), 1);

  StoreFileMessage("m-imp-video");
  auto video = HostMsg("m-imp-video", 5, true);
  video.videoElem.emplace();
  video.videoElem->snapshotPath = "/store/c.jpg";
  video.videoElem->videoPath = "/store/v.mp4";
  // The cover is taken from snapshotPath and the video from videoPath, again in a single call.
  persistImportedMediaPaths(*real_.inst, "t-imp", video);
  ex = StoredEx("m-imp-video");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->coverLocalPath, "/store/c.jpg");
  EXPECT_EQ(ex->videoLocalPath, "/store/v.mp4");

  // A sound whose path is a web address records nothing and raises nothing.
  StoreFileMessage("m-imp-sound");
  auto sound = HostMsg("m-imp-sound", 4, true);
  sound.soundElem.emplace().path = "https://x/y.m4a";
  persistImportedMediaPaths(*real_.inst, "t-imp", sound);

  // A file message keeps its path in the content's file path as well; through the installed seam.
  StoreFileRow("m-imp-file", "o-x", "x.pdf", 3, true);
  auto file = HostMsg("m-imp-file", 6, true);
  file.fileElem.emplace().localPath = "/store/x.pdf";
  // Called through msg_upload, unlike the calls above; the checks below hold only if that entry
  // leads to the same recording.
  msg_upload::persistImportedMediaPaths(*real_.inst, "t-imp", file);
  EXPECT_EQ(ContentFilePath("m-imp-file"), "/store/x.pdf");
  EXPECT_EQ(StoredEx("m-imp-file")->fileLocalPath, "/store/x.pdf");
  // Events keep their order: once the file's is there, the sound's would have been too.
  EXPECT_EQ(Changed("m-imp-file").size(), 1u);
  // An event that must not come cannot be waited for. The file's event, raised later, has already
  // been seen, so an empty list here is conclusive.
  EXPECT_TRUE(Changed("m-imp-sound", 0).empty());
  EXPECT_FALSE(StoredEx("m-imp-sound")) << "nothing recorded for the sound";
}

}  // namespace
}  // namespace pc::api_impl::msg_elem_download::elem_testing
