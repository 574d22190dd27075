// What an element download task answers when it cannot: every row of its failure table, with what
// stays behind (the catalog and finished parts of a failed download, no staging file).
#include <cstdlib>

#include "elem_download_fixture.h"
#include "export/api_impl/media/object_platform/object_http_error.h"
#include "export/api_impl/msg/elem_download/downloaded_paths.h"

namespace pc::api_impl::msg_elem_download::elem_testing {
namespace {

constexpr int64_t kFailKiB = 1024;

// Files directly in the staging root (part directories aside).
size_t StagingFiles(const std::string& root) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : sfs::directory_iterator(root, ec)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST_F(ElemDownloadTest, WithoutAMessageOrWhenItsLookupFails) {
  // No message and no message id.
  auto none = Run(Opt(""));
  ASSERT_FALSE(none);
  EXPECT_EQ(CodeOf(none.error()), errcode::kMsgGone);
  EXPECT_FALSE(WaitLog("folder download skipped empty message msgId=").empty());

  // The lookup's own errors: not stored, a blank conversation, no instance.
  auto gone = Run(Opt("m-not-stored"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(CodeOf(gone.error()), errcode::kMsgGone);
  EXPECT_FALSE(WaitLog("folder download lookup message failed msgId=m-not-stored").empty());
  auto blankConv = Opt("m-x");
  blankConv.convId = "  ";
  auto args = Run(blankConv);
  ASSERT_FALSE(args);
  EXPECT_EQ(CodeOf(args.error()), errcode::kArgs);
  core::Core bare(nullptr);
  ccontext::NotifySpaceBinding space("main");
  auto notReady = runMessageElemDownload(bare, "t-bare", Opt("m-x"));
  ASSERT_FALSE(notReady);
  EXPECT_EQ(CodeOf(notReady.error()), errcode::kCoreNotReady);
  EXPECT_EQ(ObjectRequests(), 0u);
}

TEST_F(ElemDownloadTest, AnElementThatNamesNoObject) {
  auto host = HostMsg("m-noobj", 6);
  host.fileElem.emplace().fileName = "x.pdf";
  auto opt = Opt("m-noobj");
  opt.msg = host;
  auto r = Run(opt);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), errcode::kObjLocal);
  EXPECT_FALSE(WaitLog("download missing objectId msgId=m-noobj elemType=6").empty());
  // A text has no object at all.
  StoreFileMessage("m-text");
  auto text = Run(Opt("m-text", 1));
  ASSERT_FALSE(text);
  EXPECT_EQ(CodeOf(text.error()), errcode::kObjLocal);

  // A thin message is completed from the stored one, which names the object.
  const std::string plain = Seed("o-thin", {3000});
  StoreFileRow("m-thin", "o-thin", "thin.txt", 3000);
  auto thin = HostMsg("m-thin", 6);
  thin.fileElem.emplace().fileName = "thin.txt";
  auto thinOpt = Opt("m-thin");
  thinOpt.msg = thin;
  auto fetched = Run(thinOpt);
  ASSERT_TRUE(fetched) << errs::Text(fetched.error());
  EXPECT_EQ(DlReadFile(*fetched), plain);
}

TEST_F(ElemDownloadTest, NoStagingPathOrAnEmptyStoreAfterTheWait) {
  // The store has no root: the shared directory is missing and the private fallback is refused.
  const sfs::path tmp = base_ / "tmpdir";
  sfs::create_directories(tmp);
  sfs::create_directory_symlink(base_, tmp / "ParlovaCore-media");
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string saved = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  media_cas::testing_hooks::SetSharedDirSource([] { return std::string(); });
  StoreFileRow("m-noroot", "o-noroot", "a.bin", 10);
  auto noRoot = Run(Opt("m-noroot"));
  if (saved.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", saved.c_str(), 1);
  media_cas::testing_hooks::SetSharedDirSource([dir = shared_] { return dir; });
  ASSERT_FALSE(noRoot);
  EXPECT_EQ(CodeOf(noRoot.error()), errcode::kMediaCas);
  EXPECT_EQ(ObjectRequests(), 0u);

  // The staging folder cannot be made (the shared directory is a file): the file system's error.
  const std::string notADir = UserFile("not-a-dir", "x");
  media_cas::testing_hooks::SetSharedDirSource([notADir] { return notADir; });
  StoreFileRow("m-nodir", "o-nodir", "a.bin", 10);
  auto noDir = Run(Opt("m-nodir"));
  media_cas::testing_hooks::SetSharedDirSource([dir = shared_] { return dir; });
  ASSERT_FALSE(noDir);
  EXPECT_EQ(CodeOf(noDir.error()), 0) << errs::Text(noDir.error());
  EXPECT_EQ(ObjectRequests(), 0u);
  auto probe = media_cas_inflight::acquireMediaCASInflight("o-nodir");
  EXPECT_FALSE(probe.waited()) << "the failed owner released its slot";
  probe.Release(nullptr);

  // Another task owned the object and released without storing it.
  StoreFileRow("m-empty-after", "o-held", "a.bin", 10);
  auto held = media_cas_inflight::acquireMediaCASInflight("o-held");
  ASSERT_FALSE(held.waited());
  std::atomic<int> waiting{0};
  media_cas_inflight::testing_hooks::SetBeforeWait([&](const std::string&) { ++waiting; });
  std::expected<std::string, errs::Error> r;
  std::thread t([&] { r = Run(Opt("m-empty-after")); });
  const bool joined = DlWaitUntil([&] { return waiting.load() == 1; });
  held.Release(nullptr);
  t.join();
  ASSERT_TRUE(joined);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), errcode::kMediaCas);
  EXPECT_FALSE(WaitLog("media cas miss after wait msgId=m-empty-after objectId=o-held").empty());

  // The owner's failure is the waiter's.
  StoreFileRow("m-owner-failed", "o-failed", "a.bin", 10);
  auto failing = media_cas_inflight::acquireMediaCASInflight("o-failed");
  std::thread t2([&] { r = Run(Opt("m-owner-failed")); });
  const bool joined2 = DlWaitUntil([&] { return waiting.load() == 2; });
  failing.Release(errcode::New(errcode::kNetTransport));
  t2.join();
  ASSERT_TRUE(joined2);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), errcode::kNetTransport);
  EXPECT_FALSE(WaitLog("media cas wait failed msgId=m-owner-failed objectId=o-failed").empty());
}

TEST_F(ElemDownloadTest, ACancelledOwnDownloadKeepsItsFinishedPartsForTheNextTask) {
  const std::string plain = Seed("o-cancel", {40 * kFailKiB, 40 * kFailKiB});
  StoreFileRow("m-cancel", "o-cancel", "c.bin", static_cast<int64_t>(plain.size()));
  Store().ScriptPart("o-cancel", 1, {.stall = true});
  std::expected<std::string, errs::Error> r;
  std::thread t([&] { r = Run(Opt("m-cancel")); });
  // Cancelled once the second part's request is running (its first part is done by then).
  const bool started = DlWaitUntil([&] { return Gets("o-cancel").size() >= 2; });
  (void)DlWaitUntil([&] { return file_object_download::cancelDownloadTask("m-cancel_6_0"); });
  t.join();
  ASSERT_TRUE(started) << JournalText();
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), errcode::kDlCancel);
  EXPECT_TRUE(Exists(PartFile("o-cancel", 0)));
  EXPECT_EQ(StagingFiles(StagingRoot()), 0u) << "the staging file went";
  EXPECT_FALSE(WaitLog("object download failed msgId=m-cancel objectId=o-cancel").empty());

  // The next task fetches only what is missing, from the stored catalog.
  Store().ScriptPart("o-cancel", 1, {});
  const size_t details = Details();
  auto again = Run(Opt("m-cancel"));
  ASSERT_TRUE(again) << errs::Text(again.error());
  EXPECT_EQ(DlReadFile(*again), plain);
  EXPECT_EQ(Details(), details);
}

TEST_F(ElemDownloadTest, DownloadCommitCopyAndStoreErrorsComeBackAsTheyAre) {
  // A part refused with 500: the error as it is; the catalog and the first part stay.
  const std::string plain = Seed("o-500", {40 * kFailKiB, 5000});
  StoreFileRow("m-500", "o-500", "f.bin", static_cast<int64_t>(plain.size()));
  Store().ScriptPart("o-500", 1, {.status = 500});
  auto refused = Run(Opt("m-500"));
  ASSERT_FALSE(refused);
  auto http = file_object_platform::asObjectHTTPError(refused.error());
  ASSERT_TRUE(http) << errs::Text(refused.error());
  EXPECT_EQ(http->Status, 500);
  EXPECT_TRUE(Catalog(HostMsg("m-500", 6), "o-500"));
  EXPECT_TRUE(Exists(PartFile("o-500", 0)));
  EXPECT_EQ(StagingFiles(StagingRoot()), 0u);
  // ... and the next task resumes with the second part only.
  auto resumed = Run(Opt("m-500"));
  ASSERT_TRUE(resumed) << errs::Text(resumed.error());
  EXPECT_EQ(GetIndexes("o-500", 3), (std::vector<int32_t>{0, 1, 1}));

  // The commit fails: its error, no staging file, nothing stored.
  Seed("o-commit", {4000});
  StoreFileRow("m-commit", "o-commit", "f.bin", 4000);
  // An empty folder holds the object's place in the store: neither a move nor a copy can replace it.
  sfs::create_directories(media_cas::mediaCASBlobPath("o-commit", ".bin"));
  auto commit = Run(Opt("m-commit"));
  ASSERT_FALSE(commit);
  EXPECT_EQ(StagingFiles(StagingRoot()), 0u);
  EXPECT_EQ(media_cas::lookupCASByObjectId("o-commit"), "");
  EXPECT_FALSE(WaitLog("media cas commit failed msgId=m-commit objectId=o-commit").empty());

  // The save-as copy fails (its folder lies below a file): the copy's error.
  const std::string blocker = UserFile("blocker", "x");
  auto copyOpt = Opt("m-500");
  copyOpt.isSaveAs = true;
  copyOpt.saveAsDir = blocker + "/sub";
  copyOpt.newFileName = "copy.bin";
  auto copy = Run(copyOpt);
  ASSERT_FALSE(copy);
  EXPECT_NE(errs::Text(copy.error()).find("not a directory"), std::string::npos) << errs::Text(copy.error());

  // Recording the path without instance or message.
  vymodel::Message msg = HostMsg("m-500", 6);
  EXPECT_EQ(CodeOf(persistDownloadedMediaPath(nullptr, "t", &msg, 0, "/p")), errcode::kCoreNotReady);
  EXPECT_EQ(CodeOf(persistDownloadedMediaPath(real_.inst.get(), "t", nullptr, 0, "/p")), errcode::kCoreNotReady);
  // A message the device never stored records nothing and is no error; web addresses are skipped.
  vymodel::Message loose = HostMsg("m-never-stored", 6);
  {
    ccontext::NotifySpaceBinding space("main");
    EXPECT_EQ(persistDownloadedMediaPath(real_.inst.get(), "t", &loose, 0, "/p"), nullptr);
    EXPECT_EQ(persistDownloadedMediaPath(real_.inst.get(), "t", &msg, 0, "https://x/y"), nullptr);
  }
  EXPECT_EQ(StoredEx("m-500")->fileLocalPath, *resumed);

  // The store refuses to record the path (a message of no conversation type): its error, after the
  // object reached the store.
  Seed("o-unrecorded", {2000});
  auto untyped = HostMsg("m-untyped", 6);
  untyped.convType = 0;
  untyped.fileElem.emplace().objectId = "o-unrecorded";
  auto untypedOpt = Opt("m-untyped");
  untypedOpt.msg = untyped;
  auto unrecorded = Run(untypedOpt);
  ASSERT_FALSE(unrecorded);
  EXPECT_NE(errs::Text(unrecorded.error()).find("convType"), std::string::npos) << errs::Text(unrecorded.error());
  EXPECT_NE(media_cas::lookupCASByObjectId("o-unrecorded"), "");
  EXPECT_FALSE(WaitLog("folder download persist path failed msgId=m-untyped").empty());
}

}  // namespace
}  // namespace pc::api_impl::msg_elem_download::elem_testing
