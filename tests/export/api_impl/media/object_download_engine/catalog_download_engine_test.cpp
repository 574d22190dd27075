// The catalog download of an object against the development node: resume from complete part
// files, the stored catalog and when it is fetched again, the one refresh per call, failures of a
// part, a cancel between reads and the next attempt, and the join in offset order.
#include "download_fixture.h"
#include "export/api_impl/media/object_download/part_files.h"
#include "export/api_impl/media/object_platform/object_http_error.h"

namespace pc::api_impl::file_object_download::download_testing {
namespace {

// Drives Download for single objects and judges it by what it leaves behind: the joined file, the
// part files, the stored catalog and the requests the node recorded. Seed puts an object with the
// given plain part sizes on the node and returns its whole content; the catalog is then stored
// under the message, so a second Download with the same message builds on the first. Details()
// keeps counting through a test, which is why later checks compare against an earlier value or a
// running total.
constexpr int64_t kDlKiB = 1024;

TEST_F(ObjectDownloadTest, CompletePartsAreNotFetchedAgainAndOnlyJoined) {
  const std::string plain = Seed("o-done", {40 * kDlKiB, 40 * kDlKiB, 7000});
  auto msg = StoreFileMessage("m-done");
  ASSERT_EQ(Download("o-done", *msg), nullptr);
  EXPECT_EQ(DlReadFile(dest_), plain);
  EXPECT_EQ(GetIndexes("o-done", 3), (std::vector<int32_t>{0, 1, 2}));
  auto catalog = Catalog(*msg, "o-done");
  ASSERT_TRUE(catalog);
  for (const auto& p : catalog->parts) EXPECT_TRUE(p.done) << p.partIndex;

  // Only the joined file goes; the part files and the catalog stay, which leaves the join as the
  // only work.
  std::filesystem::remove(dest_);
  // Cleared so that the totals below come from the second call: 40960 + 40960 + 7000 = 88920
  // bytes.
  msg_progress::clearDownloadProgressKey(TaskKey(*msg));
  ASSERT_EQ(Download("o-done", *msg), nullptr);
  EXPECT_EQ(DlReadFile(dest_), plain);
  EXPECT_EQ(GetIndexes("o-done", 3).size(), 3u) << "nothing fetched the second time";
  EXPECT_EQ(Details(), 1u) << "the stored catalog was used";
  const auto progress = msg_progress::downloadProgressOf(TaskKey(*msg));
  EXPECT_EQ(progress.totalSize, static_cast<int64_t>(plain.size()));
  EXPECT_EQ(progress.currentSize, static_cast<int64_t>(plain.size()));

  // The parts' signed addresses (the detail's answer, the requests) never reach a log line.
  (void)Entries();
  size_t lines = 0;
  for (const auto& line : hook_->Lines()) {
    ++lines;
    EXPECT_EQ(line.find("sig="), std::string::npos) << line;
  }
  // Guards the loop above, which would pass without having seen a single line.
  EXPECT_GT(lines, 0u);
}

TEST_F(ObjectDownloadTest, AStoredCatalogThatIsNotReadyIsFetchedAgain) {
  const std::string plain = Seed("o-stale", {5000, 3000});
  const struct {
    const char* name;
    std::function<void(downloadChunkLocal&)> spoil;
  } cases[] = {
      {"another object", [](downloadChunkLocal& c) { c.objectId = "o-other"; }},
      {"a part without address", [](downloadChunkLocal& c) { c.parts[1].downloadUrl = " "; }},
      {"no provider", [](downloadChunkLocal& c) { c.providerId.clear(); }},
  };
  // A new message per case starts without a catalog, so one case's damage cannot reach the next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = StoreFileMessage("m-stale-" + std::to_string(n++));
    ASSERT_EQ(Download("o-stale", *msg), nullptr);
    auto catalog = Catalog(*msg, "o-stale");
    ASSERT_TRUE(catalog);
    // The download before this stored a good catalog; one field of it is damaged and saved back,
    // so a further detail request can be put down to that field.
    c.spoil(*catalog);
    ASSERT_EQ(msg_chunk_local_ex::saveDownloadChunkSession(real_.inst.get(), "t", *msg, "o-stale", *catalog), nullptr);
    const size_t details = Details();
    ASSERT_EQ(Download("o-stale", *msg), nullptr);
    EXPECT_EQ(Details(), details + 1);
    EXPECT_EQ(DlReadFile(dest_), plain);
    auto fresh = Catalog(*msg, "o-stale");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->catalogReady("o-stale"));
  }
}

TEST_F(ObjectDownloadTest, TheLastPartCountsWithItsWireSizeUntilMeasured) {
  const std::string plain = Seed("o-nosize", {6000, 2000});
  // Without the object's total the last part's plain size cannot be worked out in advance; only
  // its encrypted size is known.
  Store().ScriptObject("o-nosize", {.noOriginTotalSize = true});
  auto msg = StoreFileMessage("m-nosize");
  ASSERT_EQ(Download("o-nosize", *msg), nullptr);
  EXPECT_EQ(DlReadFile(dest_), plain);
  // The expected total: the first part's plain size and the last one's wire size.
  EXPECT_EQ(msg_progress::downloadProgressOf(TaskKey(*msg)).totalSize, 6000 + devnode::ObjectWireSize(2000));
  auto catalog = Catalog(*msg, "o-nosize");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->parts[1].plainSize, 2000) << "measured and kept";

  ASSERT_EQ(Download("o-nosize", *msg), nullptr);
  EXPECT_EQ(GetIndexes("o-nosize", 2), (std::vector<int32_t>{0, 1})) << "the measured part is complete now";
  // Now 6000 + 2000, since the first download wrote the measured size into the catalog.
  EXPECT_EQ(msg_progress::downloadProgressOf(TaskKey(*msg)).totalSize, 8000);
}

TEST_F(ObjectDownloadTest, AnAddressRefusedWith403IsRefreshedOncePerCall) {
  const std::string plain = Seed("o-403", {3000, 3000, 3000, 3000});
  // Refused once: part 2 is requested, the detail is fetched again, and the same part succeeds at
  // the second try. That makes five GETs and two details.
  Store().ScriptPart("o-403", 2, {.status = 403});
  auto msg = StoreFileMessage("m-403");
  ASSERT_EQ(Download("o-403", *msg), nullptr);
  EXPECT_EQ(DlReadFile(dest_), plain);
  EXPECT_EQ(GetIndexes("o-403", 5), (std::vector<int32_t>{0, 1, 2, 2, 3}));
  EXPECT_EQ(Details(), 2u);

  // Refused again after the refresh: the call ends with the part's HTTP failure.
  Store().ScriptPart("o-403b", 2, {.status = 403, .statusAlways = true});
  Seed("o-403b", {3000, 3000, 3000, 3000}, 2);
  auto msg2 = StoreFileMessage("m-403b");
  auto err = Download("o-403b", *msg2);
  auto http = file_object_platform::asObjectHTTPError(err);
  ASSERT_TRUE(http) << errs::Text(err);
  EXPECT_EQ(http->HTTPErrorCode(), 403);
  EXPECT_EQ(http->HTTPErrorStrCode(), "OBJECT_PART_HTTP");
  // The second 403 ends the call, so part 3 is never requested.
  EXPECT_EQ(GetIndexes("o-403b", 4), (std::vector<int32_t>{0, 1, 2, 2}));
  // Two from the first object, then the first fetch and the one refresh of this one.
  EXPECT_EQ(Details(), 4u);
}

TEST_F(ObjectDownloadTest, APartFailureEndsTheCallAndLeavesNoPartFile) {
  const struct {
    const char* name;
    // In the table below, detailSizeDelta changes only the size given in the detail, not the body:
    // 1 more makes the body too short, 20000 fewer makes it too long.
    devnode::ObjectPartScript script;
    // 0 means that the failure is no HTTP status and code is compared instead.
    int64_t httpStatus;
    int32_t code;
    size_t details;
  } cases[] = {
      {"500: no refresh", {.status = 500, .statusAlways = true}, 500, 0, 1},
      {"a whole answer shorter than the part", {.detailSizeDelta = 1}, 0, errcode::kObjLocal, 1},
      {"a body longer than the part", {.detailSizeDelta = -20000}, 0, errcode::kObjLocal, 1},
      {"the connection closes inside the body", {.truncateAfter = 1000}, 0, errcode::kNetTransport, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The id takes n before it moves on: the third case is o-fail-2, the one whose progress is
    // read after the loop.
    const std::string id = "o-fail-" + std::to_string(n++);
    Seed(id, {3000, 60 * kDlKiB, 3000}, n);
    Store().ScriptPart(id, 1, c.script);
    auto msg = StoreFileMessage("m-" + id);
    const size_t details = Details();
    auto err = Download(id, *msg);
    ASSERT_NE(err, nullptr);
    if (c.httpStatus != 0) {
      auto http = file_object_platform::asObjectHTTPError(err);
      ASSERT_TRUE(http) << errs::Text(err);
      EXPECT_EQ(http->HTTPErrorCode(), c.httpStatus);
    } else {
      EXPECT_EQ(CodeOf(err), c.code) << errs::Text(err);
    }
    // The one request is the first fetch of the catalog; none of these failures asks for fresh
    // addresses.
    EXPECT_EQ(Details() - details, c.details);
    EXPECT_EQ(GetIndexes(id, 2), (std::vector<int32_t>{0, 1})) << "nothing after the failed part";
    EXPECT_TRUE(Exists(PartFile(id, 0)));
    EXPECT_FALSE(Exists(PartFile(id, 1)));
    EXPECT_FALSE(Exists(PartFile(id, 1) + ".tmp"));
    EXPECT_FALSE(Exists(dest_));
  }
  // The longer body was refused before it was read past the declared size.
  auto progress = msg_progress::downloadProgressOf(msg_progress::downloadKey("m-o-fail-2", msg_ex::kElemFile, 0));
  // The upper bound is part 0 plus the declared size of part 1, which the delta made 20000 smaller
  // than its wire size.
  EXPECT_LE(progress.currentSize, 3000 + devnode::ObjectWireSize(60 * kDlKiB) - 20000);
}

TEST_F(ObjectDownloadTest, ACancelBetweenReadsKeepsTheFinishedPartsAndTheNextAttemptResumes) {
  const std::string plain = Seed("o-cancel", {4000, 4000, 512 * kDlKiB, 4000});
  // Slowed down, so that the cancel lands inside this part and not after it.
  Store().ScriptPart("o-cancel", 2, {.slowEvery = std::chrono::milliseconds(50)});
  auto msg = StoreFileMessage("m-cancel");
  const std::string key = TaskKey(*msg);
  // Registered before the thread starts, so the cancel below finds the task.
  registerDownloadCancel(key);
  errs::Error result;
  std::thread run([&] { result = Download("o-cancel", *msg); });
  // Cancelled once the slow part has delivered something.
  ASSERT_TRUE(DlWaitUntil([&] { return msg_progress::downloadProgressOf(key).currentSize > 8000; }));
  // More than 8000 bytes means parts 0 and 1 of 4000 each are in and part 2 has begun.
  EXPECT_TRUE(cancelDownloadTask(key));
  run.join();
  unregisterDownloadCancel(key);
  EXPECT_EQ(CodeOf(result), errcode::kDlCancel) << errs::Text(result);
  EXPECT_TRUE(Exists(PartFile("o-cancel", 0)));
  EXPECT_TRUE(Exists(PartFile("o-cancel", 1)));
  EXPECT_FALSE(Exists(PartFile("o-cancel", 2)));
  EXPECT_FALSE(Exists(PartFile("o-cancel", 2) + ".tmp"));

  Store().ScriptPart("o-cancel", 2, {});
  // Registered anew, so the earlier cancel does not hold for this attempt.
  registerDownloadCancel(key);
  ASSERT_EQ(Download("o-cancel", *msg), nullptr);
  unregisterDownloadCancel(key);
  // The node journals a GET once it has written the answer, which can be after the download has read
  // it and returned, and the cancelled GET whenever its writer notices: wait for the last part's and
  // the whole third part's.
  const auto whole2 = [](const auto& g) {
    return g.partIndex == 2 && g.bytes == devnode::ObjectWireSize(512 * kDlKiB);
  };
  EXPECT_TRUE(DlWaitUntil([&] {
    const auto gets = Gets("o-cancel");
    return std::any_of(gets.begin(), gets.end(), [](const auto& g) { return g.partIndex == 3; }) &&
           std::any_of(gets.begin(), gets.end(), whole2);
  })) << JournalText();
  const auto indexes = GetIndexes("o-cancel", 4);
  EXPECT_EQ(std::count(indexes.begin(), indexes.end(), 0), 1) << JournalText();
  EXPECT_EQ(std::count(indexes.begin(), indexes.end(), 1), 1) << "only the unfinished parts again";
  EXPECT_EQ(std::count(indexes.begin(), indexes.end(), 3), 1);
  // Part 2 is counted by complete answers, because the cancelled GET may or may not be recorded by
  // now.
  size_t whole = 0;
  for (const auto& g : Gets("o-cancel")) whole += whole2(g) ? 1 : 0;
  EXPECT_EQ(whole, 1u);
  EXPECT_EQ(DlReadFile(dest_), plain);
  EXPECT_EQ(Details(), 1u);
}

TEST_F(ObjectDownloadTest, PartsListedOutOfOrderAreFetchedAndJoinedInOffsetOrder) {
  const std::string plain = Seed("o-order", {3000, 5000, 1000, 2500});
  // Four different sizes, with offsets 0, 3000, 8000 and 9000, make a wrong join order show in the
  // content. Without public addresses the requests go through the node's /p/ path.
  Store().ScriptObject("o-order", {.noPublicDownloadUrls = true, .partsOutOfOrder = true});
  auto msg = StoreFileMessage("m-order");
  ASSERT_EQ(Download("o-order", *msg), nullptr);
  EXPECT_EQ(DlReadFile(dest_), plain);
  EXPECT_EQ(GetIndexes("o-order", 4), (std::vector<int32_t>{0, 1, 2, 3}));
  for (const auto& g : Gets("o-order")) EXPECT_TRUE(g.path.starts_with("/p/")) << "through the prefix: " << g.path;
}

TEST_F(ObjectDownloadTest, CatalogFailuresOfTheCall) {
  Seed("o-rows", {3000, 3000});
  auto msg = StoreFileMessage("m-rows");
  EXPECT_EQ(CodeOf(Download("  ", *msg)), errcode::kArgs);
  // The detail call without a live session, and the platform's refusal, come back unchanged.
  auto signedOut = std::make_shared<core::CoreInstance>(nullptr, "0000dd01");
  EXPECT_EQ(CodeOf(Download("o-rows", *msg, 0, signedOut.get())), errcode::kNotLoggedIn);
  auto unknown = Download("o-missing", *msg);
  ASSERT_NE(unknown, nullptr);
  auto platform = errs::As<errs::StructuredHTTPError>(unknown);
  ASSERT_TRUE(platform) << errs::Text(unknown);
  EXPECT_EQ(platform->HTTPErrorCode(), 10004);
  EXPECT_TRUE(Gets("o-missing").empty());

  // A ready catalog whose part key gives no staging file name.
  downloadChunkLocal bad;
  bad.objectId = "o-rows";
  bad.providerId = devnode::ObjectStore::kProviderId;
  msg_chunk_local_ex::downloadChunkPart dot;
  dot.wireSize = 3016;
  dot.plainSize = 3000;
  // Everything else in this catalog is filled in, so it counts as ready and is used as it stands;
  // a key of a lone dot leaves no usable file name.
  dot.objectKey = ".";
  dot.downloadUrl = "https://127.0.0.1:1/x";
  bad.parts.push_back(dot);
  ASSERT_EQ(msg_chunk_local_ex::saveDownloadChunkSession(real_.inst.get(), "t", *msg, "o-rows", bad), nullptr);
  EXPECT_EQ(CodeOf(Download("o-rows", *msg)), errcode::kObjLocal);

  // A stored catalog listing a third part the object no longer has: the refresh comes back shorter.
  auto good = msg_chunk_local_ex::saveDownloadChunkSession(real_.inst.get(), "t", *msg, "o-rows", std::nullopt);
  // Saving nullopt drops the bad catalog, so the next download starts from a fresh one.
  ASSERT_EQ(good, nullptr);
  ASSERT_EQ(Download("o-rows", *msg), nullptr);
  auto longer = Catalog(*msg, "o-rows");
  ASSERT_TRUE(longer);
  // Copied from part 1 and placed after it: 3000 + 3000 gives offset 6000. Not being done, it has
  // to be fetched, and the refresh that follows lists two parts, so index 2 has no new address.
  auto extra = longer->parts[1];
  extra.partIndex = 2;
  extra.partOffset = 6000;
  extra.objectKey = "o-rows/9";
  extra.downloadUrl = Store().url() + "/p/o-rows/9";
  extra.done = false;
  longer->parts.push_back(extra);
  ASSERT_EQ(msg_chunk_local_ex::saveDownloadChunkSession(real_.inst.get(), "t", *msg, "o-rows", *longer), nullptr);
  const size_t details = Details();
  EXPECT_EQ(CodeOf(Download("o-rows", *msg)), errcode::kObjLocal);
  EXPECT_EQ(Details(), details + 1);

  // A part encrypted under another key fails its decryption.
  const std::string plain = Bytes(3000, 9);
  auto wire = filecrypt::EncryptPartPrefix(plain, devnode::ObjectStore::kProviderId, "another/key");
  ASSERT_TRUE(wire);
  Store().SeedObject("o-key", 3000, {{0, 3000, *wire}});
  auto wrong = Download("o-key", *msg);
  EXPECT_EQ(wrong, filecrypt::DecryptFailed()) << errs::Text(wrong);
  // The undecrypted bytes leave no part file behind, so they cannot pass for a finished part
  // later.
  EXPECT_FALSE(Exists(PartFile("o-key", 0)));
}

}  // namespace
}  // namespace pc::api_impl::file_object_download::download_testing
