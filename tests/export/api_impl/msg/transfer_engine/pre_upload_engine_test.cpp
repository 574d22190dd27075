// The pre-upload of each media kind through the upload fake: what goes up, as one part or in
// parts, the progress sequence over the summed sizes, the fields written back, and its failures.
#include <gtest/gtest.h>

#include "export/api_impl/msg/progress/progress_calls.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "export/api_impl/msg/upload/pre_upload.h"
#include "export/api_impl/msg/upload/upload_cancel.h"
#include "transfer_engine_fixture.h"

namespace pc::api_impl::msg_transfer::engine_test {
namespace {

using msg_upload::preUploadMessageMedia;

class PreUploadOnTheEngine : public TransferEngineTest {
 protected:
  errs::Error PreUpload(const std::shared_ptr<vymodel::Message>& m, msg_upload::CancelSignalPtr cancel = nullptr) {
    // A test that brings no signal still hands over an open one, so the pre-upload does not get a
    // null pointer from here.
    if (!cancel) cancel = std::make_shared<msg_upload::CancelSignal>();
    return preUploadMessageMedia(Ctx(), real_.inst.get(), "t-up", m, cancel);
  }
  // Gives the currentSize values in delivery order with neighbouring repeats folded, so 0, 1000,
  // 1000, 4000 becomes 0, 1000, 4000. Just the last kept value is compared, so a fall back to an
  // earlier size would still show up.
  std::vector<int64_t> UploadProgress(const std::string& msgId) {
    std::vector<int64_t> out;
    // A report repeated after a pause is sent again; the sequence is what counts here.
    for (const auto& e : Events("OnMsgUploadProgress", msgId)) {
      const auto current = e["currentSize"].get<int64_t>();
      if (out.empty() || out.back() != current) out.push_back(current);
    }
    return out;
  }
  // Asks for the progress synchronously with JSON parameters. The answer is compared as a whole
  // string, so the order of its members matters too.
  std::string UploadGetter(const std::string& msgId) {
    return msg_progress::MsgGetUploadProgressSync(*real_.core, json{{"msgId", msgId}}.dump(), "t");
  }
  static vymodel::Image Image(const std::string& path, const std::string& objectId = "") {
    vymodel::Image i;
    i.path = path;
    i.objectId = objectId;
    return i;
  }
};

TEST_F(PreUploadOnTheEngine, AnImageWhoseThumbnailIsUploadedSendsOnlyTheMainImage) {
  auto m = Msg("m-img", 3);
  auto& elem = m->imageElem.emplace();
  // The thumbnail is not expected among the uploads, yet its 1000 bytes still count in the
  // progress.
  elem.thumbImage = Image(File("thumb.jpg", 1000), "obj-thumb-up");
  elem.thumbImage->originMd5 = "md5-thumb-up";
  elem.originImage = Image(File("origin.jpg", 3000));
  ASSERT_EQ(Errs(PreUpload(m)), "");

  const auto ups = media_->Uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(sfs::path(ups[0].path).filename(), "origin.jpg");
  EXPECT_FALSE(ups[0].singlePart);
  EXPECT_TRUE(ups[0].multiPartPlan);
  // base is what lies before this file, the 1000 bytes of the thumbnail; total is 1000 + 3000 =
  // 4000.
  EXPECT_EQ(ups[0].scope.base, 1000);
  EXPECT_EQ(ups[0].scope.total, 4000);
  // One sequence over both sizes: started at 0, the main image counted from the thumbnail's size.
  EXPECT_EQ(UploadProgress("m-img"), (std::vector<int64_t>{0, 1000, 4000}));

  EXPECT_EQ(elem.originImage->objectId, "obj-origin.jpg");
  EXPECT_EQ(elem.originImage->providerId, "prov-1");
  EXPECT_EQ(elem.originImage->objectKey, "key-origin.jpg");
  EXPECT_EQ(elem.originImage->size, 3000);
  EXPECT_EQ(elem.originImage->path, "/cas/obj-origin.jpg");
  EXPECT_EQ(elem.originMd5, "md5-origin.jpg");
  // The element's thumbnail hash is filled from the image's originMd5, although the thumbnail did
  // not go up in this run.
  EXPECT_EQ(elem.thumbOriginMd5, "md5-thumb-up");
  // A rekey entry reads old id, then >, then new id. The left side is empty because the origin
  // image had no object id before.
  EXPECT_EQ(media_->rekeys, std::vector<std::string>{">obj-origin.jpg"});
  // Once over, the host reads zeros.
  EXPECT_EQ(UploadGetter("m-img"), R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
}

TEST_F(PreUploadOnTheEngine, ThumbnailsAndCoversGoAsOnePartBeforeTheirMainFile) {
  auto img = Msg("m-img2", 3);
  auto& elem = img->imageElem.emplace();
  // Both images carry an object id built from the message id, and both still go up and get a new
  // one. An id of this form does not count as uploaded.
  elem.thumbImage = Image(File("t2.jpg", 100), "m-img2-img-thumb");
  elem.largeImage = Image(File("l2.jpg", 300), "m-img2-img-large");
  ASSERT_EQ(Errs(PreUpload(img)), "");
  auto vid = Msg("m-vid", 5);
  auto& video = vid->videoElem.emplace();
  video.snapshotPath = File("cover.jpg", 50);
  video.videoPath = File("clip.mp4", 450);
  ASSERT_EQ(Errs(PreUpload(vid)), "");

  const auto ups = media_->Uploads();
  ASSERT_EQ(ups.size(), 4u);
  // The uploads of both messages in call order. The sums start over with the second message: 100 +
  // 300 = 400 for the image and 50 + 450 = 500 for the video, and each main file starts at the
  // size of its thumbnail or cover.
  const struct {
    const char* name;
    bool single;
    int64_t base, total;
  } want[] = {{"t2.jpg", true, 0, 400}, {"l2.jpg", false, 100, 400}, {"cover.jpg", true, 0, 500},
              {"clip.mp4", false, 50, 500}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(sfs::path(ups[i].path).filename(), want[i].name);
    EXPECT_EQ(ups[i].singlePart, want[i].single);
    EXPECT_EQ(ups[i].multiPartPlan, !want[i].single);
    EXPECT_EQ(ups[i].scope.base, want[i].base);
    EXPECT_EQ(ups[i].scope.total, want[i].total);
    // Progress is keyed by the message id, not by the file, so a thumbnail and its main image
    // report into one sequence.
    EXPECT_EQ(ups[i].progressKey, i < 2 ? "m-img2" : "m-vid");
  }
  EXPECT_EQ(elem.largeImage->objectId, "obj-l2.jpg");
  EXPECT_EQ(elem.largeOriginMd5, "md5-l2.jpg");
  EXPECT_EQ(elem.thumbOriginMd5, "md5-t2.jpg");
  EXPECT_EQ(video.coverObjectId, "obj-cover.jpg");
  EXPECT_EQ(video.coverObjectKey, "key-cover.jpg");
  // The test sets neither snapshotSize nor videoSize; both are filled in from the files.
  EXPECT_EQ(video.snapshotSize, 50);
  EXPECT_EQ(video.snapshotPath, "/cas/obj-cover.jpg");
  EXPECT_EQ(video.videoObjectId, "obj-clip.mp4");
  EXPECT_EQ(video.videoSize, 450);
  EXPECT_EQ(video.videoPath, "/cas/obj-clip.mp4");
  EXPECT_EQ(UploadProgress("m-vid"), (std::vector<int64_t>{0, 50, 500}));
  // The thumbnail went first, so its move from the message-based id to the stored one is the first
  // entry.
  EXPECT_EQ(media_->rekeys[0], "m-img2-img-thumb>obj-t2.jpg");
}

TEST_F(PreUploadOnTheEngine, FilesAndFoldersTakeTheirLocalPaths) {
  // A file without a local path uploads its path.
  auto file = FileMsg("m-file", File("doc.pdf", 70));
  // FileMsg puts the same file into both paths, so localPath has to be emptied to leave path as
  // the sole source.
  file->fileElem->localPath.clear();
  ASSERT_EQ(Errs(PreUpload(file)), "");
  EXPECT_EQ(file->fileElem->objectId, "obj-doc.pdf");
  EXPECT_EQ(file->fileElem->fileSize, 70);
  EXPECT_EQ(file->fileElem->path, "/cas/obj-doc.pdf");
  EXPECT_EQ(file->fileElem->localPath, "/cas/obj-doc.pdf");

  // A remote folder needs nothing.
  auto remote = Msg("m-remote", 17);
  remote->folderElem.emplace().path = "https://files.example/docs";
  ASSERT_EQ(Errs(PreUpload(remote)), "");
  // Still the one upload of the document, so the remote folder added none.
  ASSERT_EQ(media_->Uploads().size(), 1u);

  // A local folder goes packed; the archive is gone afterwards.
  File("docs/a.txt", 5);
  auto folder = Msg("m-folder", 17);
  folder->folderElem.emplace().path = (dir_ / "docs").string();
  ASSERT_EQ(Errs(PreUpload(folder)), "");
  const auto ups = media_->Uploads();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(sfs::path(ups[1].path).filename(), "m-folder_folder.zip");
  EXPECT_FALSE(sfs::exists(ups[1].path));
  EXPECT_EQ(folder->folderElem->objectId, "obj-m-folder_folder.zip");
  // The size is that of the archive, not of the 5 bytes inside it, so it is compared with what the
  // fake recorded.
  EXPECT_EQ(folder->folderElem->fileSize, ups[1].size);
  EXPECT_EQ(folder->folderElem->path, "/cas/obj-m-folder_folder.zip");
  EXPECT_EQ(media_->rekeys.back(), ">obj-m-folder_folder.zip folder");
}

TEST_F(PreUploadOnTheEngine, ACancelBeforeTheStartUploadsNothing) {
  auto cancel = std::make_shared<msg_upload::CancelSignal>();
  // Closed before the call. PreUpload passes it on as it is, because it replaces a null pointer
  // only.
  cancel->Close();
  auto m = FileMsg("m-early", File("early.bin", 10));
  EXPECT_EQ(CodeOf(PreUpload(m, cancel)), errcode::kUpCancel);
  EXPECT_TRUE(media_->Uploads().empty());
  EXPECT_EQ(UploadGetter("m-early"), R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
}

TEST_F(PreUploadOnTheEngine, FailuresByTheirCodes) {
  // Exists so that the folder case below finds something at its path and fails for being a file,
  // with kFileLocal instead of kFolderGone.
  File("plain.txt", 3);
  media_->failFor["refused.bin"] = errs::NewCodeError(1001, "object store refused");
  auto noThumb = Msg("f-thumb", 3);
  // The main image is there on disk, so the missing thumbnail is what makes this an argument
  // error.
  noThumb->imageElem.emplace().originImage = Image(File("main-only.jpg", 10));
  auto missingFile = FileMsg("f-missing", (dir_ / "gone.bin").string());
  auto missingFolder = Msg("f-folder-gone", 17);
  missingFolder->folderElem.emplace().path = (dir_ / "no-such-folder").string();
  auto folderIsFile = Msg("f-folder-file", 17);
  folderIsFile->folderElem.emplace().path = (dir_ / "plain.txt").string();
  auto refused = FileMsg("f-refused", File("refused.bin", 9));
  const struct {
    const char* name;
    std::shared_ptr<vymodel::Message> msg;
    int32_t code;
  } cases[] = {
      {"an image without thumbnail", noThumb, errcode::kArgs},
      {"a missing file", missingFile, errcode::kFileLocal},
      {"a missing folder", missingFolder, errcode::kFolderGone},
      {"a folder that is a file", folderIsFile, errcode::kFileLocal},
      {"the object store's own failure", refused, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = PreUpload(c.msg);
    // The store's error keeps its own type and is read as a CodeError. CodeOf looks for a
    // CompatErrorPtr and gives -1 for an error without one.
    if (c.code == 1001) {
      ASSERT_TRUE(errs::AsCodeError(err));
      EXPECT_EQ(errs::AsCodeError(err)->Code(), 1001);
    } else {
      EXPECT_EQ(CodeOf(err), c.code) << Errs(err);
    }
    // A failure must leave no progress behind, whether it came before or during the upload.
    EXPECT_EQ(UploadGetter(c.msg->msgId), R"({"totalSize":0,"currentSize":0,"canBeCancel":false})");
  }
  // Both folder cases fail before anything is packed.
  EXPECT_TRUE(media_->zips.empty());
  // Only the refused file got as far as the store.
  ASSERT_EQ(media_->Uploads().size(), 1u);
}

}  // namespace
}  // namespace pc::api_impl::msg_transfer::engine_test
