// The diagnostics upload of a signed-in instance against the development node: what is checked
// before any file is touched, the archive read back from the node's object store (decrypted here:
// the node never decrypts), the cleanups after the answer, the crash dumps after a failed upload,
// overlapping uploads, and the avatar upload.
#include <algorithm>
#include <thread>

#include "../log_upload/log_upload_fixture.h"
#include "../log_upload/log_zip_reader.h"
#include "../object_upload_engine/upload_fixture.h"
#include "answer_recorder.h"
#include "compat/logutil/address_secrets.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/media/chunk_upload/install.h"
#include "export/api_impl/media/log_upload/log_upload.h"
#include "export/api_impl/media/log_upload/upload_calls.h"
#include "export/api_impl/media/log_zip/log_zip.h"
#include "export/api_impl/media/object_platform/object_api.h"
#include "pkg/filecrypt/filecrypt.h"

namespace pc::api_impl::log_upload_service::testing {
namespace {

using file_chunk_upload::upload_testing::CodeOf;
using file_chunk_upload::upload_testing::ObjectUploadTest;
using nlohmann::json;

// Drives whole uploads through uploadLatestLogSync and UploadAvatar and then looks at both ends:
// what the node stored and what is left on disk. A log test fills Logs() and often the pending
// crash folder, uploads, and gets the archive back through ArchiveOf. The cleanups go on after the
// answer has come back, so the folder state is polled with WaitFor rather than checked once. The
// shared-folder source and the archive cap are set through free functions, so whatever a test
// changes there has to be put back before the next test.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Checked only after done() has answered false, so a condition that already holds succeeds
    // whatever the limit.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class LogUploadEngineTest : public ObjectUploadTest {
 protected:
  // The pending crash folder is the parent of the base folder: a private base inside this test's
  // own temporary folder keeps it apart from every other test.
  void BeforeStart() override { env_.Install(base_); }
  // The shared-folder source is reset first, since a test may have replaced it; the base fixture's
  // own teardown comes last because env_ was installed inside its base_ folder.
  void TearDown() override {
    setLogUploadSharedDirSource(nullptr);
    env_.Uninstall();
    ObjectUploadTest::TearDown();
  }

  std::string SharedDir() const { return env_.shared().string(); }
  stdfs::path Logs() const { return env_.logs(); }

  // The archive of an uploaded object: its part decrypted with the object's key, then read.
  std::optional<LogZipListing> ArchiveOf(const std::string& objectId) {
    // Part 0 is the whole archive, because a log goes up as a single part; with more parts this
    // would read only the beginning.
    auto stored = Store().StoredPart(objectId, 0);
    if (!stored) return std::nullopt;
    auto detail = file_object_platform::getObjectDetail(guard::instCtx(real_.inst.get(), "t"), real_.inst.get(), "t",
                                                        objectId);
    if (!detail || detail->parts.empty()) return std::nullopt;
    auto plain = filecrypt::DecryptPartPrefix(*stored, devnode::ObjectStore::kProviderId, detail->parts[0].objectKey);
    if (!plain) return std::nullopt;
    return ReadLogZip(*plain);
  }
  std::vector<std::string> UploadedObjects() {
    std::vector<std::string> out;
    // One id per recorded PUT, in the order of Puts(): an object stored in two parts would appear
    // twice, so a size of 1 in the tests means one object and one part.
    for (const auto& e : Puts()) out.push_back(e.objectId);
    return out;
  }
  bool NoZipInShared() {
    for (const auto& e : stdfs::directory_iterator(env_.shared())) {
      if (e.path().extension() == ".zip") return false;
    }
    return true;
  }
  // Sorted, because directory iteration has no fixed order. A missing folder gives an empty list
  // through ec instead of throwing, so an empty result does not prove that the folder exists.
  static std::vector<std::string> Names(const stdfs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Everything the cleanups of one upload remove is gone: the archive, the host-log copy and the
  // snapshots taken at the test's time.
  bool CleanedUp() {
    for (const char* folder : {"heap_profile", "task_profile", "mem_stats"}) {
      for (const auto& name : Names(Logs() / folder)) {
        // Only the stamp 2026-12-15 10:30:00 counts, so the older snapshot 20261214000000 may stay
        // without making this false.
        if (name.find("20261215103000") != std::string::npos) return false;
      }
    }
    return NoZipInShared() && !stdfs::exists(Logs() / "electron_logs" / "main.log");
  }

  LogUploadEnv env_;
};

// Both refusals are checked against the same prepared folders: the token is deleted and put back,
// then the shared folder is taken away, and at the end the disk must look as it did at the start.
TEST_F(LogUploadEngineTest, WithoutATokenOrASharedFolderNothingIsTouched) {
  PrepareLogFolder(Logs());
  WriteText(env_.pending() / "a.dmp", "dump");
  auto tokens = session::LoadSlotTokens("n1", "acc1");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(session::DeleteSlotTokens("n1", "acc1"), nullptr);
  auto noToken = uploadLatestLogSync(real_.inst, "t-none");
  ASSERT_FALSE(noToken);
  EXPECT_EQ(CodeOf(noToken.error()), errcode::kNotLoggedIn);
  // With the tokens back, the second refusal can come only from the folder.
  ASSERT_EQ(session::SaveSlotTokens("n1", "acc1", tokens->AccessToken, tokens->RefreshToken), nullptr);

  setLogUploadSharedDirSource([] { return std::string(); });
  auto noFolder = uploadLatestLogSync(real_.inst, "t-none");
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(CodeOf(noFolder.error()), errcode::kFolderGone);

  // A run that passes the checks removes notes.txt, as the folder list at the end of the next test
  // shows, so its survival proves the early return.
  EXPECT_TRUE(stdfs::exists(Logs() / "notes.txt")) << "the log folder was not cleaned";
  EXPECT_TRUE(stdfs::exists(env_.pending() / "a.dmp"));
  EXPECT_FALSE(stdfs::exists(Logs() / "heap_profile"));
  EXPECT_TRUE(Prepares().empty());
}

TEST_F(LogUploadEngineTest, TheArchiveHoldsTheSelectionAndItsTemporaryFilesGoAfterTheAnswer) {
  PrepareLogFolder(Logs());
  WriteText(env_.hostLog(), "host log of December");
  WriteText(env_.pending() / "a.dmp", "dump a");
  WriteText(env_.pending() / "b.txt", "no dump");
  WriteText(env_.pending() / "c.dmp", "dump c");
  // An older snapshot stays out of the archive and in its folder.
  WriteText(Logs() / "heap_profile" / "heap_profile_20261214000000.pprof", "old");
  // Access and modification time become 1000 seconds after the epoch, so the file is old by its
  // time as well as by its name.
  const struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ::utimes((Logs() / "heap_profile" / "heap_profile_20261214000000.pprof").c_str(), old);

  auto up = uploadLatestLogSync(real_.inst, "t-log");
  ASSERT_TRUE(up) << errs::Text(up.error());
  EXPECT_TRUE(up->FileUrl.starts_with(Store().url() + "/")) << up->FileUrl;
  EXPECT_EQ(json::parse(jsonx::Write(*up)), json({{"fileUrl", up->FileUrl}, {"avatar", {{"providerId", ""}, {"objectKey", ""}}}}));
  const json prepare = Prepares().back();
  const std::string objectName = prepare["originObjectName"];
  EXPECT_TRUE(objectName.starts_with("log_")) << objectName;
  EXPECT_TRUE(objectName.ends_with("_darwin_20261215T103000.zip")) << objectName;
  ASSERT_EQ(prepare["parts"].size(), 1u) << "one part";

  const auto objects = UploadedObjects();
  ASSERT_EQ(objects.size(), 1u);
  auto archive = ArchiveOf(objects[0]);
  ASSERT_TRUE(archive);
  std::vector<std::string> names;
  for (const auto& [name, e] : *archive) names.push_back(name);
  // The map sorts by byte, which puts log-20261215-10.log before log.2026-12-15_09. Two absences
  // matter: hour 07 is outside the selection although it stays on disk, and b.txt is not taken
  // although it lies beside the .dmp files in the pending folder.
  EXPECT_EQ(names, (std::vector<std::string>{"electron_logs/", "electron_logs/main.log", "heap_profile/",
                                             "heap_profile/heap_profile_20261215103000.pprof",
                                             "log-20261215-08.log", "log-20261215-10.log", "log.2026-12-15_09",
                                             "main.log", "mem_stats/", "mem_stats/mem_stats_20261215103000.txt", "old/",
                                             "pc_crash_logs/", "pc_crash_logs/a.dmp", "pc_crash_logs/c.dmp",
                                             "task_profile/", "task_profile/task_20261215103000.txt"}));
  EXPECT_EQ(archive->at("log-20261215-08.log").bytes, "hour log-20261215-08.log");
  EXPECT_EQ(archive->at("electron_logs/main.log").bytes, "host log of December");
  EXPECT_EQ(archive->at("pc_crash_logs/c.dmp").bytes, "dump c");
  // The link is stored as a link, recognised by the type bits of its mode, and carries no copied
  // log text.
  EXPECT_TRUE(S_ISLNK(archive->at("main.log").mode));
  EXPECT_EQ(archive->at("main.log").bytes, "");
  const std::string stats = archive->at("mem_stats/mem_stats_20261215103000.txt").bytes;
  // Eleven newlines stand for eleven complete lines. The first gives 10:30:00 at +08:00, matching
  // the 20261215103000 in the file name, so the name is in that local time.
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 11) << stats;
  EXPECT_TRUE(stats.starts_with("time(时间)=2026-12-15T10:30:00+08:00\ntasks(存活任务数)=")) << stats;

  // After the answer: the archive and the temporary files go, the logs and b.txt stay.
  EXPECT_TRUE(WaitFor([&] {
    return CleanedUp() && Names(Logs() / "pc_crash_logs").empty() &&
           Names(Logs() / "heap_profile") == std::vector<std::string>{"heap_profile_20261214000000.pprof"};
  })) << "cleanups";
  EXPECT_EQ(Names(Logs()),
            (std::vector<std::string>{"electron_logs", "heap_profile", "log-20261215-07.log", "log-20261215-08.log",
                                      "log-20261215-10.log", "log.2026-12-15_09", "main.log", "mem_stats", "old",
                                      "pc_crash_logs", "task_profile"}));
  EXPECT_EQ(Names(env_.pending()), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(EntriesWith("afile-uplog-clean remove file err").size(), 0u);
  // The line names the address with its signature and expiry masked: the host alone gets it whole.
  const std::string loggedUrl = logutil::WithAddressSecretsMasked(up->FileUrl);
  // Without something to mask, the two counts below could not tell a masked line from a plain one.
  ASSERT_NE(loggedUrl, up->FileUrl) << "a signed address";
  EXPECT_EQ(EntriesWith("afile-uplog-self success fileUrl=" + loggedUrl + " pvd=dev-store obk=").size(), 1u);
  EXPECT_EQ(EntriesWith(up->FileUrl).size(), 0u);
  EXPECT_EQ(EntriesWith("afile-uplog-self prepared file names:[]string{\"log-20261215-08.log\", ").size(), 1u);
}

// The dump makes a round trip here: from the pending folder into pc_crash_logs for the archive,
// back after the failure, and out again with the second attempt, which deletes it.
TEST_F(LogUploadEngineTest, AFailedUploadPutsTheCrashDumpsBackAndAnswersTheUploadsError) {
  PrepareLogFolder(Logs());
  WriteText(env_.pending() / "a.dmp", "dump a");
  Store().FailProviderList(4711);
  auto failed = uploadLatestLogSync(real_.inst, "t-fail");
  ASSERT_FALSE(failed);
  EXPECT_EQ(errs::Text(failed.error()), "providers unavailable") << "the upload's own error";
  // CleanedUp says nothing about the dumps, so their return is awaited with it.
  EXPECT_TRUE(WaitFor([&] { return CleanedUp() && stdfs::exists(env_.pending() / "a.dmp"); }));
  EXPECT_EQ(ReadText(env_.pending() / "a.dmp"), "dump a");
  EXPECT_TRUE(Names(Logs() / "pc_crash_logs").empty());

  // The next attempt sends it, and only then it is gone.
  Store().FailProviderList(0);
  auto up = uploadLatestLogSync(real_.inst, "t-again");
  ASSERT_TRUE(up) << errs::Text(up.error());
  auto archive = ArchiveOf(UploadedObjects().back());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->at("pc_crash_logs/a.dmp").bytes, "dump a");
  EXPECT_TRUE(WaitFor([&] { return CleanedUp() && !stdfs::exists(env_.pending() / "a.dmp"); }));
  EXPECT_TRUE(Names(Logs() / "pc_crash_logs").empty());
}

// Uploads run one at a time: the second waits for the first, and the test fixes the order by
// holding the first one's part at the node.
TEST_F(LogUploadEngineTest, OverlappingUploadsBothSucceedAndNeitherTouchesTheOthersFiles) {
  PrepareLogFolder(Logs());
  WriteText(env_.hostLog(), "host log");
  WriteText(env_.pending() / "first.dmp", "first dump");
  // The first upload's part is held at the node until the second has started and is waiting.
  const std::string firstObject = Store().NextObjectId();
  Store().ScriptPart(firstObject, 0, {.hold = true});
  std::optional<std::expected<uploadAvatarResult, errs::Error>> first, second;
  std::thread a([&] { first = uploadLatestLogSync(real_.inst, "t-first"); });
  // Once the part is held, the first archive is already built, so a dump written from here on can
  // belong only to the second upload.
  ASSERT_TRUE(Store().WaitHeld(1));
  WriteText(env_.pending() / "second.dmp", "second dump");
  std::thread b([&] { second = uploadLatestLogSync(real_.inst, "t-second"); });
  // The release must come after this point; otherwise the first upload could be done before the
  // second begins, and nothing would overlap.
  EXPECT_TRUE(WaitFor([] { return logUploadsWaiting() == 1; }));
  Store().ReleaseHeld();
  a.join();
  b.join();
  ASSERT_TRUE(first && *first) << (first ? errs::Text(first->error()) : "no answer");
  ASSERT_TRUE(second && *second) << (second ? errs::Text(second->error()) : "no answer");

  const auto objects = UploadedObjects();
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0], firstObject);
  auto one = ArchiveOf(objects[0]);
  auto two = ArchiveOf(objects[1]);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->at("pc_crash_logs/first.dmp").bytes, "first dump");
  EXPECT_FALSE(one->contains("pc_crash_logs/second.dmp"));
  EXPECT_EQ(two->at("pc_crash_logs/second.dmp").bytes, "second dump");
  // first.dmp went with the first upload, so the second must not send it again.
  EXPECT_FALSE(two->contains("pc_crash_logs/first.dmp"));
  for (const auto* archive : {&*one, &*two}) {
    EXPECT_EQ(archive->at("electron_logs/main.log").bytes, "host log");
    // Both uploads use the same file name for this snapshot, so text appended to the first one's
    // file would give 22 lines here instead of 11.
    EXPECT_EQ(std::count(archive->at("mem_stats/mem_stats_20261215103000.txt").bytes.begin(),
                         archive->at("mem_stats/mem_stats_20261215103000.txt").bytes.end(), '\n'),
              11);
  }
  EXPECT_TRUE(WaitFor([&] { return CleanedUp() && Names(Logs() / "pc_crash_logs").empty(); }));
  EXPECT_TRUE(EntriesWith("afile-uplog-clean remove file err").empty());
  EXPECT_TRUE(EntriesWith("TrcLogUp remove zip file err").empty());
}

TEST_F(LogUploadEngineTest, ALargeLogSetIsDeflatedWithinTheCapNewestFirstAndNamesWhatItLeftOut) {
  // Three hours of logs of 6 MiB each under a cap of 14 MiB: the two newest hours fit.
  std::string body;
  // Stops with the first line that reaches 6 MiB. Only 97 different messages repeat, so the text
  // packs to a small fraction.
  for (int i = 0; body.size() < (6u << 20); ++i) {
    body += "{\"lvl\":\"info\",\"msg\":\"engine line " + std::to_string(i % 97) + "\",\"tid\":\"t-x\"}\n";
  }
  const auto now = stdfs::file_time_type::clock::now();
  const struct {
    const char* name;
    int ageMinutes;
  } hours[] = {{"log-20261215-08.log", 150}, {"log.2026-12-15_09", 90}, {"log-20261215-10.log", 1}};
  for (const auto& h : hours) {
    WriteText(Logs() / h.name, body);
    stdfs::last_write_time(Logs() / h.name, now - std::chrono::minutes(h.ageMinutes));
  }
  // The cap is measured against uncompressed sizes: 6 + 6 = 12 MiB fits under 14, a third file
  // would make 18. By packed size all three would have fitted, as the quarter-of-one-body check
  // below implies.
  const uint64_t cap = 14u << 20;
  setLogArchiveCap(cap);
  auto up = uploadLatestLogSync(real_.inst, "t-large");
  // Reset before the first assertion that could leave the test, so the cap does not reach later
  // tests.
  setLogArchiveCap(0);
  ASSERT_TRUE(up) << errs::Text(up.error());

  const auto objects = UploadedObjects();
  ASSERT_EQ(objects.size(), 1u);
  const auto part = Store().StoredPart(objects[0], 0);
  ASSERT_TRUE(part);
  EXPECT_LE(part->size(), cap);
  EXPECT_LT(part->size(), body.size() / 4) << "deflated";
  auto archive = ArchiveOf(objects[0]);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->at("log-20261215-10.log").bytes, body);
  EXPECT_EQ(archive->at("log.2026-12-15_09").bytes, body);
  EXPECT_FALSE(archive->contains("log-20261215-08.log"));
  EXPECT_EQ(archive->at(std::string(log_upload_zip::kLeftOutEntryName)).bytes,
            "log-20261215-08.log " + std::to_string(body.size()) + "\n");
  EXPECT_EQ(archive->at("log-20261215-10.log").method, ZIP_CM_DEFLATE);
  EXPECT_TRUE(WaitFor([&] { return CleanedUp(); }));
}

TEST_F(LogUploadEngineTest, TheAvatarGoesAsOnePartAndAnswersItsAddressAndReference) {
  Install();
  const auto call = [&](const json& params) {
    auto host = std::make_shared<test_support::AnswerRecorder>();
    real_.core->UploadAvatar(params.dump(), "t-avatar", host);
    return host->Wait();
  };
  EXPECT_EQ(call({{"path", "  "}}).code, errcode::kArgs);
  const auto missing = call({{"path", (dir_ / "none.png").string()}});
  EXPECT_EQ(missing.code, errcode::kFileLocal);
  EXPECT_EQ(missing.strCode, "err_file_local");
  EXPECT_TRUE(Prepares().empty()) << "no request for a missing file";

  const std::string bytes = Bytes(file_chunk_upload::upload_testing::kPart + 100, 3);
  const std::string path = WriteFile("face.png", bytes);
  // The spaces around the path are trimmed before the file is opened; with them kept, this would
  // fail like the missing file above.
  const auto answer = call({{"path", " " + path + " "}});
  ASSERT_TRUE(answer.ok) << answer.text();
  const json got = json::parse(answer.data);
  const json avatar = got["avatar"];
  EXPECT_TRUE(got["fileUrl"].get<std::string>().starts_with(Store().url() + "/")) << got.dump();
  EXPECT_EQ(avatar["providerId"], devnode::ObjectStore::kProviderId);
  EXPECT_FALSE(avatar["objectKey"].get<std::string>().empty());
  const std::string objectId = avatar["objectId"];
  ASSERT_EQ(Prepares().back()["parts"].size(), 1u) << "one part, also above 5 MiB";
  auto stored = Store().StoredPart(objectId, 0);
  ASSERT_TRUE(stored);
  // Uses only the provider and key from the answer, so the answer alone is enough to decrypt the
  // stored avatar.
  auto plain = filecrypt::DecryptPartPrefix(*stored, avatar["providerId"].get<std::string>(),
                                            avatar["objectKey"].get<std::string>());
  ASSERT_TRUE(plain);
  // A plain comparison keeps a mismatch from printing megabytes of bytes.
  EXPECT_TRUE(*plain == bytes);
}

// The last field wins when present, then the first; with both blank the result is blank too.
TEST(LogUploadFileURL, TheObjectIdStandsInForAMissingPublicAddress) {
  EXPECT_EQ(logUploadFileURL({"obj-1", "p", "k", "", "https://x/o/1"}), "https://x/o/1");
  EXPECT_EQ(logUploadFileURL({"obj-1", "p", "k", "", ""}), "obj-1");
  EXPECT_EQ(logUploadFileURL({"", "p", "k", "", ""}), "");
}

}  // namespace
}  // namespace pc::api_impl::log_upload_service::testing
