// The direct download of a small object, the plain file download over candidate addresses and the
// download cancel registry, against the development node; transfers that stall.
#include "download_fixture.h"
#include "export/api_impl/media/object_download/http_file_download.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "export/api_impl/media/object_download/install.h"

namespace pc::api_impl::file_object_download::download_testing {
namespace {

// Runs downloads against a seeded object store and checks how each one ends: with a file, with an
// error code, or through a cancel. A test seeds an object, starts the download towards dest_, then
// compares the file, the returned code, the progress record and the requests the node journaled.
// Cancels travel by task key: registering a key yields a signal, the running transfer watches that
// signal, and cancelDownloadTask closes it. The tests that cancel therefore register the key
// before the transfer thread starts, and join the thread before they read its result or
// unregister.
TEST(DownloadCancelRegistry, OnlyARegisteredKeyIsCancelledAndASecondCancelClosesNothing) {
  EXPECT_FALSE(cancelDownloadTask("dl-none"));
  EXPECT_EQ(downloadCancelChan("dl-none"), nullptr);
  EXPECT_EQ(downloadCancelError("dl-none"), nullptr);

  // The key is registered with blanks around it and looked up without them, so both sides have to
  // agree on the trimmed form.
  auto first = registerDownloadCancel(" dl-a ");
  EXPECT_EQ(downloadCancelChan("dl-a"), first);
  EXPECT_EQ(downloadCancelError("dl-a"), nullptr);
  EXPECT_TRUE(cancelDownloadTask("dl-a"));
  EXPECT_TRUE(first->Closed());
  EXPECT_EQ(CodeOf(downloadCancelError("dl-a")), errcode::kDlCancel);
  // The result tells whether the key is registered, not whether this call closed the signal.
  // Close() on the signal answers the second question.
  EXPECT_TRUE(cancelDownloadTask("dl-a")) << "still registered; already closed";
  EXPECT_FALSE(first->Close()) << "the second cancel did not close it again";

  // A later task of the key replaces the signal; whoever ends first removes the entry.
  auto second = registerDownloadCancel("dl-a");
  // The new signal starts open, so the cancel of the earlier task does not carry over to this one.
  EXPECT_FALSE(second->Closed());
  EXPECT_EQ(downloadCancelError("dl-a"), nullptr);
  unregisterDownloadCancel("dl-a");
  EXPECT_FALSE(cancelDownloadTask("dl-a"));
  // Unregistering only drops the entry. A holder of the signal does not see it as a cancel.
  EXPECT_FALSE(second->Closed());

  // A blank key's signal is nobody's to cancel.
  auto blank = registerDownloadCancel("  ");
  EXPECT_FALSE(cancelDownloadTask("  "));
  EXPECT_FALSE(blank->Closed());

  // The host's cancel reaches the registry once the area is installed.
  Install();
  auto viaHost = registerDownloadCancel("dl-host");
  EXPECT_TRUE(msg_upload::cancelDownloadTask("dl-host"));
  EXPECT_TRUE(viaHost->Closed());
  EXPECT_FALSE(msg_upload::cancelDownloadTask("dl-unknown"));
  unregisterDownloadCancel("dl-host");
  // The installed hooks are global, so they are reset before other tests run in this process.
  msg_upload::resetMediaSeams();
}

// Runs the direct download with a fixed message and the progress key "m-direct_3_0", under which a
// test can then read the transfer's progress.
class DirectDownloadTest : public ObjectDownloadTest {
 protected:
  errs::Error Direct(const std::string& provider, const std::string& key, const std::string& token = "atk",
                     int64_t knownSize = 0) {
    // The message is only the source of the progress ident; it is not stored.
    vymodel::Message msg;
    msg.msgId = "m-direct";
    msg.convId = "peer1";
    msg.convType = 1;
    msg.elemType = 3;
    return downloadDirectObjectToFile(guard::instCtx(real_.inst.get(), "t-direct"), "t-direct", token, provider, key,
                                      dest_, "m-direct_3_0", knownSize, real_.inst.get(), Ident(msg));
  }
};

TEST_F(DirectDownloadTest, ASmallObjectIsFetchedThroughItsProvidersPrefix) {
  const std::string plain = Seed("o-thumb", {9000});
  // The blanks around the key must be gone before it is appended to the provider's prefix, as the
  // journaled path below shows.
  ASSERT_EQ(Direct(devnode::ObjectStore::kProviderId, " o-thumb/0 "), nullptr);
  // The seeded part has an encrypted head, so equality with the plain bytes also proves that the
  // download decrypted it.
  EXPECT_EQ(DlReadFile(dest_), plain);
  ASSERT_EQ(GetIndexes("o-thumb", 1), (std::vector<int32_t>{0}));
  EXPECT_EQ(Gets("o-thumb")[0].path, "/p/o-thumb/0");
  EXPECT_GE(Store().ProviderListRequests(), 1u) << "the provider list was loaded for the token";
  const auto progress = msg_progress::downloadProgressOf("m-direct_3_0");
  EXPECT_EQ(progress.currentSize, 9000);
  EXPECT_EQ(progress.totalSize, 9000);
}

TEST_F(DirectDownloadTest, RefusedDirectDownloadsLeaveNoFile) {
  Seed("o-big", {200 * 1024});
  // Without a token nothing loads the provider list, and no prefix is known.
  const size_t lists = Store().ProviderListRequests();
  EXPECT_EQ(CodeOf(Direct(devnode::ObjectStore::kProviderId, "o-big/0", "")), errcode::kObjLocal);
  // The count has not moved, so the call without a token was refused before it asked for the list.
  EXPECT_EQ(Store().ProviderListRequests(), lists);
  EXPECT_EQ(CodeOf(Direct(" ", "o-big/0")), errcode::kArgs);
  EXPECT_EQ(CodeOf(Direct(devnode::ObjectStore::kProviderId, "  ")), errcode::kArgs);

  // The object has 204800 bytes and the limit is 102400. The fixture's TearDown sets the limit
  // back to 0.
  testing_hooks::SetDirectObjectMaxBytes(100 * 1024);
  EXPECT_EQ(CodeOf(Direct(devnode::ObjectStore::kProviderId, "o-big/0")), errcode::kObjLocal);
  EXPECT_FALSE(Exists(dest_));
  EXPECT_FALSE(Exists(dest_ + ".tmp"));
  // Of the four refused calls only the last one got as far as a GET; the others ended before any
  // part was requested.
  EXPECT_EQ(GetIndexes("o-big", 1), (std::vector<int32_t>{0}));
}

TEST_F(ObjectDownloadTest, AStalledPartFailsAfterTheNoProgressLimitOrWhenCancelled) {
  Seed("o-stall", {3000, 3000});
  // Part 0 is served normally and part 1 stalls, so each run has one part that can finish and one
  // that cannot.
  Store().ScriptPart("o-stall", 1, {.stall = true});
  auto msg = StoreFileMessage("m-stall");
  objectstore::SetTransferNoProgressLimit(std::chrono::milliseconds(300));
  EXPECT_EQ(CodeOf(Download("o-stall", *msg)), errcode::kNetTransport);
  EXPECT_FALSE(Exists(PartFile("o-stall", 1)));
  // With the 300 ms limit gone, the second run is not cut short as a stall before the cancel
  // arrives, which would give the other error code.
  objectstore::SetTransferNoProgressLimit(std::chrono::milliseconds(0));

  // The read waits on a server that sends nothing: the cancel still ends it.
  const std::string key = TaskKey(*msg);
  // Registered before the thread starts, so the cancel finds the key however far the download has
  // come.
  registerDownloadCancel(key);
  errs::Error result;
  std::thread run([&] { result = Download("o-stall", *msg); });
  // Best when the node has seen the request; the cancel must end the call wherever it waits.
  (void)DlWaitUntil([&] { return Gets("o-stall").size() >= 3; }, std::chrono::seconds(5));
  EXPECT_TRUE(cancelDownloadTask(key));
  // The thread writes result, so it must have ended before the code is read.
  run.join();
  unregisterDownloadCancel(key);
  EXPECT_EQ(CodeOf(result), errcode::kDlCancel) << errs::Text(result);
  // A cancel keeps the part that was already complete in staging.
  EXPECT_TRUE(Exists(PartFile("o-stall", 0)));
}

TEST_F(ObjectDownloadTest, APlainFileComesFromTheFirstCandidateThatAnswers) {
  const std::string plain = Seed("o-file", {20000});
  const std::string wire = *Store().StoredPart("o-file", 0);
  const std::string good = Store().url() + "/p/o-file/0";
  const std::string missing = Store().url() + "/p/o-nothing/0";
  // The blank candidate is skipped without a request, the missing one answers 404, and the good
  // one ends the search. The fourth address would show up as a third GET if it were tried.
  ASSERT_EQ(downloadHTTPFileFromCandidates({" ", missing, good, good + "?again"}, dest_, "file-key", 0,
                                           {{"x-trace-id", "t1"}, {"x-empty", "  "}}),
            nullptr);
  // Unlike the direct download, this path does not decrypt: the file equals the stored part,
  // encrypted head included.
  EXPECT_EQ(DlReadFile(dest_), wire) << "the bytes as served";
  std::vector<int> statuses;
  ASSERT_TRUE(DlWaitUntil([&] { return Store().Journal().size() >= 2; }));
  for (const auto& e : Store().Journal()) {
    if (e.method == "GET") statuses.push_back(e.status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{404, 200}));
  const auto last = Store().Journal().back();
  bool traced = false, empty = false;
  // The header with a value must reach the node, while the one whose value is only blanks must not
  // be sent at all.
  for (const auto& [name, value] : last.headers) {
    traced = traced || (name == "X-Trace-Id" && value == "t1");
    empty = empty || name == "X-Empty";
  }
  EXPECT_TRUE(traced);
  EXPECT_FALSE(empty);
  const auto progress = msg_progress::downloadProgressOf("file-key");
  // The caller passed 0 as the known size, so the total has to come from the response.
  EXPECT_EQ(progress.totalSize, static_cast<int64_t>(wire.size())) << "the answer's length";
  EXPECT_EQ(progress.currentSize, static_cast<int64_t>(wire.size()));

  // Once the blank entries are dropped no candidate is left, which is an argument error and not a
  // failed transfer.
  EXPECT_EQ(CodeOf(downloadHTTPFileFromCandidates({" ", ""}, dest_, "", 0, {})), errcode::kArgs);
  auto refused = downloadHTTPFileFromCandidates({Store().url() + "/p/o-nothing/7", missing}, dest_, "", 0, {});
  EXPECT_EQ(errs::Text(refused), "download http 404");
  EXPECT_EQ(errs::Text(downloadHTTPFileOnce(missing, dest_, "", 0, {})), "download http 404");
  (void)plain;
}

TEST_F(ObjectDownloadTest, PlainFileDownloadsAreBoundedByTheirCapDeadlineAndCancel) {
  Seed("o-cap", {64 * 1024});
  const std::string url = Store().url() + "/p/o-cap/0";
  HTTPFileLimits cap;
  // The cap of 1000 bytes is far below the 65536 bytes of the part.
  cap.maxBytes = 1000;
  EXPECT_EQ(CodeOf(downloadHTTPFileFromCandidates({url}, dest_, "", 0, {}, cap)), errcode::kObjLocal);

  Seed("o-slowfile", {64 * 1024});
  Store().ScriptPart("o-slowfile", 0, {.stall = true});
  HTTPFileLimits deadline;
  deadline.overall = std::chrono::milliseconds(300);
  const std::string stalled = Store().url() + "/p/o-slowfile/0";
  // The same stalled address is given twice, so the deadline has to end the call even though
  // another candidate remains.
  EXPECT_EQ(CodeOf(downloadHTTPFileFromCandidates({stalled, stalled}, dest_, "", 0, {}, deadline)),
            errcode::kNetTransport);

  registerDownloadCancel("file-cancel");
  errs::Error result;
  // No limits are passed here, so the 300 ms deadline of the previous call does not apply and the
  // cancel decides the outcome.
  std::thread run([&] { result = downloadHTTPFileOnce(stalled, dest_, "file-cancel", 0, {}); });
  (void)DlWaitUntil([&] { return Gets("o-slowfile").size() >= 2; }, std::chrono::seconds(5));
  EXPECT_TRUE(cancelDownloadTask("file-cancel"));
  run.join();
  unregisterDownloadCancel("file-cancel");
  EXPECT_EQ(CodeOf(result), errcode::kDlCancel);
}

}  // namespace
}  // namespace pc::api_impl::file_object_download::download_testing
