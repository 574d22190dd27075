// The diagnostics upload's pieces on a prepared folder: archive names, hourly names and months,
// the cleaning of the log folder, the selection of the ranges, the host-log copy, the crash dumps,
// the archive walk and the three snapshots.
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "export/api_impl/media/log_upload/log_selection.h"
#include "export/api_impl/media/log_upload/log_upload_paths.h"
#include "export/api_impl/media/log_upload/process_memory.h"
#include "export/api_impl/media/log_upload/profile_snapshots.h"
#include "export/api_impl/media/log_zip/log_zip.h"
#include "log_upload_fixture.h"
#include "log_zip_reader.h"
#include "tools/gzip/gzip.h"

namespace pc::api_impl::log_upload_service::testing {
namespace {

using namespace std::chrono;

// Runs the pieces of the log upload on real files, with the clock and zone fixed so that names
// built from the time can be compared literally. Selection yields names relative to the logs
// folder, and the archive function takes such names together with that folder. Snapshots, the
// host-log copy and staged crash dumps are written below the same folder, so the selection can
// name them too. Archives are read back through ReadLogZip, while ParseProto and Packed decode the
// heap profile by hand. Contains is the membership check used on the selected names.
bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Gives each test its own root folder with the environment installed in it. A test may call
// Install again to change the machine word.
class LogSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-logup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    env_.Install(root_);
  }
  void TearDown() override {
    // Takes the fake clock out so that it does not leak into later tests. The process time zone is
    // not restored, which is why tests outside this fixture set their own.
    env_.Uninstall();
    stdfs::remove_all(root_);
  }
  // Lists one level only, links and folders included. A missing folder gives an empty list,
  // because the error code keeps the iterator from throwing.
  std::vector<std::string> NamesIn(const stdfs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  stdfs::path root_;
  LogUploadEnv env_;
};

TEST(LogUploadNames, TheArchiveNameIsAlwaysOnePlainFileName) {
  timeutil::SetupTimeZone(8.0);
  const WallTime now = LogUploadTestNow();
  const std::string stamp = "_darwin_20261215T103000.zip";
  const std::string longNick(300, 'n');
  const std::string wide = [] {
    std::string s;
    // 100 characters of three bytes make 300 bytes, the same length as longNick, so both nicknames
    // need cutting.
    for (int i = 0; i < 100; ++i) s += "\xE5\x90\x8D";  // a three-byte character
    return s;
  }();
  // The control-character case passes a length and appends the NUL separately, because a plain
  // literal would end there. Newline, 0x7f and NUL each become an underscore, giving "t_ab___z".
  // In "../.." just the slash is replaced.
  const struct {
    const char* name;
    std::string nickname, accountId, want;
  } cases[] = {
      {"plain", "Ann", "acc1", "log_Ann_acc1" + stamp},
      {"empty without an account", "", "", "log__" + stamp},
      {"separators", "a/b\\c:d", "x/y", "log_a_b_c_d_x_y" + stamp},
      {"control characters and NUL", std::string("t\tab\n\x7f", 6) + std::string(1, '\0') + "z", "acc",
       "log_t_ab___z_acc" + stamp},
      {"dots stay", "../..", "acc", "log_.._.._acc" + stamp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(logZipFileName(c.nickname, c.accountId, now), c.want);
  }
  // A long nickname is cut so that the whole name fits, never inside a character.
  for (const std::string& nick : {longNick, wide}) {
    const std::string name = logZipFileName(nick, "acc1", now);
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    // Cutting before a three-byte character that does not fit can leave up to two bytes unused,
    // and no more.
    EXPECT_GE(name.size(), kMaxFileNameBytes - 2);
    EXPECT_TRUE(name.ends_with("_acc1" + stamp)) << name;
    // Skips the four bytes of "log_" and drops the account and stamp, leaving the part of the
    // nickname that was kept.
    const std::string kept = name.substr(4, name.size() - 4 - ("_acc1" + stamp).size());
    // A multiple of three means whole characters for the wide nickname; for the single-byte one
    // the check holds trivially.
    EXPECT_EQ(kept.size() % (nick == wide ? 3 : 1), 0u);
    EXPECT_TRUE(nick.starts_with(kept));
  }
}

TEST(LogUploadNames, HourlyNamesFollowTheLogZoneTheMonthAndStampsTheLocalZone) {
  // 2026-12-31 20:30 UTC: already 2027-01-01 04:30 in the log zone, still December at UTC-05:00.
  const WallTime t = sys_days{year{2026} / December / 31} + hours(20) + minutes(30);
  // At UTC-05:00 the instant is 15:30 on December 31. The hourly names still say 04 o'clock on
  // January 1, so they do not depend on the zone set here, while the month folder and the archive
  // stamp do.
  timeutil::SetupTimeZone(-5.0);
  EXPECT_EQ(hourlyLogNameDash(t), "log-20270101-04.log");
  EXPECT_EQ(hourlyLogNameDot(t), "log.2027-01-01_04");
  EXPECT_EQ(hostLogSourcePath("/h", t), "/h/202612/main.log");
  EXPECT_EQ(localArchiveStamp(t), "20261231T153000");
  // At UTC+09:00 the same instant is 05:30 on January 1, which moves the month folder into the new
  // year.
  timeutil::SetupTimeZone(9.0);
  EXPECT_EQ(hostLogSourcePath("/h", t), "/h/20271/main.log") << "January without a leading zero";
  EXPECT_EQ(localSnapshotStamp(t), "20270101053000");
  // Without a host log folder there is no path at all, not a relative one.
  EXPECT_EQ(hostLogSourcePath("", t), "");

  timeutil::SetupTimeZone(5.5);
  // Trailing zeros of the fraction are dropped, so 120000000 nanoseconds print as .12. 20:30 UTC
  // plus 5:30 is 02:00 the next day.
  EXPECT_EQ(localRFC3339Nano(t + nanoseconds(120'000'000)), "2027-01-01T02:00:00.12+05:30");
  timeutil::SetupTimeZone(0.0);
  // Offset zero is written as Z, and five nanoseconds keep their leading zeros.
  EXPECT_EQ(localRFC3339Nano(t + nanoseconds(5)), "2026-12-31T20:30:00.000000005Z");

  std::vector<std::string> names;
  std::set<std::string> seen;
  appendLogFileNames(names, seen, t);
  // 20 minutes later is 04:50, still the same hour, so `seen` keeps both names from being added
  // twice.
  appendLogFileNames(names, seen, t + minutes(20));
  EXPECT_EQ(names, (std::vector<std::string>{"log-20270101-04.log", "log.2027-01-01_04"}));

  EXPECT_EQ(getCrashFileDir("/a/b/base"), "/a/b/crash/pending");
  // The crash folder sits beside the base folder; a trailing slash must not shift the result one
  // level down.
  EXPECT_EQ(getCrashFileDir("/a/b/base/"), "/a/b/crash/pending");
}

TEST_F(LogSelectionTest, OnlyStrayFilesAreCleanedAwayFromTheLogFolder) {
  PrepareLogFolder(env_.logs());
  WriteText(env_.logs() / "trace.log", "kept by its extension");
  deleteInvalidLogFiles(env_.logs().string());
  // notes.txt is the one name gone. The dotted hourly file stays although it does not end in .log,
  // and the link and the subfolder stay as well.
  EXPECT_EQ(NamesIn(env_.logs()), (std::vector<std::string>{"log-20261215-07.log", "log-20261215-08.log",
                                                            "log-20261215-10.log", "log.2026-12-15_09", "main.log",
                                                            "old", "trace.log"}));
  EXPECT_TRUE(stdfs::exists(env_.logs() / "old" / "x.log"));
}

TEST_F(LogSelectionTest, TheRangeSelectsItsHoursInBothFormsAndOldOrFutureRangesNone) {
  PrepareLogFolder(env_.logs());
  WriteText(env_.hostLog(), "host says hi");
  const int64_t now = unixMilli(LogUploadTestNow());
  // The range runs from 08:30 to 10:30, and the hours 08, 09 and 10 are selected because the hour
  // containing the start counts.
  auto prepared = prepareLogsForUpload(nullptr, "t", env_.shared().string(),
                                       {uploadLogRange{now - 2 * 3600 * 1000, now}});
  ASSERT_TRUE(prepared) << errs::Text(prepared.error());
  // Both name forms are listed for each hour whether or not the file exists: the folder has no
  // log.2026-12-15_08. Names without a file are dropped later, when the archive is built.
  const std::vector<std::string> hours = {"log-20261215-08.log", "log.2026-12-15_08", "log-20261215-09.log",
                                          "log.2026-12-15_09",   "log-20261215-10.log", "log.2026-12-15_10",
                                          "main.log",            "electron_logs/main.log"};
  // Guards the fixed slice of eight names below, and leaves room for at least the three snapshots.
  ASSERT_GE(prepared->fileNames.size(), hours.size() + 3);
  EXPECT_EQ(std::vector<std::string>(prepared->fileNames.begin(), prepared->fileNames.begin() + 8), hours);
  for (const char* folder : {"heap_profile/heap_profile_20261215103000.pprof", "task_profile/task_20261215103000.txt",
                             "mem_stats/mem_stats_20261215103000.txt"}) {
    EXPECT_TRUE(Contains(prepared->fileNames, folder)) << folder;
    EXPECT_TRUE(Contains(prepared->needDeletes, folder)) << folder;
  }
  EXPECT_TRUE(Contains(prepared->needDeletes, "electron_logs/main.log"));
  // Names to delete after the upload are copies and snapshots made for it. The hourly logs and
  // main.log belong to the running client and must not appear among them.
  for (const auto& name : prepared->needDeletes) {
    EXPECT_FALSE(name.starts_with("log") || name == "main.log") << "never an hourly log: " << name;
  }

  // Older than three local calendar days, in the future, or absent: no hourly names, the rest stays.
  const int64_t threeDays = 3 * 24 * 3600 * 1000LL;
  // The first range starts one millisecond too early, the second one millisecond after now, and
  // the third is absent.
  auto none = prepareLogsForUpload(nullptr, "t", env_.shared().string(),
                                   {uploadLogRange{now - threeDays - 1, now}, uploadLogRange{now + 1, 0}, std::nullopt});
  ASSERT_TRUE(none);
  for (const auto& name : none->fileNames) EXPECT_FALSE(name.starts_with("log")) << name;
  EXPECT_TRUE(Contains(none->fileNames, "main.log"));
  EXPECT_TRUE(Contains(none->fileNames, "electron_logs/main.log"));
  EXPECT_TRUE(Contains(none->fileNames, "mem_stats/mem_stats_20261215103000.txt"));
  // Exactly three days back is still inside.
  auto edge = prepareLogsForUpload(nullptr, "t", env_.shared().string(), {uploadLogRange{now - threeDays, 0}});
  ASSERT_TRUE(edge);
  // An end of 0 does not make the range empty: the hour of its start, 10 o'clock on December 12,
  // is selected.
  EXPECT_TRUE(Contains(edge->fileNames, "log-20261212-10.log"));
  // An empty list of ranges is an error, unlike the list above, whose ranges merely select no
  // hours.
  EXPECT_FALSE(prepareLogsForUpload(nullptr, "t", env_.shared().string(), {}));
}

TEST_F(LogSelectionTest, TheHostLogIsCopiedPrivatelyOnlyForMacAndWin) {
  WriteText(env_.hostLog(), "host log of December");
  // The machine word is matched exactly: "macOS" does not count as "mac".
  const struct {
    const char* plat;
    bool copied;
  } cases[] = {{"mac", true}, {"win", true}, {"macOS", false}, {"linux", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plat);
    env_.Install(root_, c.plat);
    // Removes the copy made by the previous case; otherwise the existence check for the platforms
    // without a copy would find it.
    stdfs::remove_all(env_.logs() / "electron_logs");
    const auto name = copyElectronLogIfNeed(nullptr, "t", env_.shared().string());
    EXPECT_EQ(name.has_value(), c.copied);
    EXPECT_EQ(stdfs::exists(env_.logs() / "electron_logs"), c.copied);
    if (!c.copied) continue;
    EXPECT_EQ(*name, "electron_logs/main.log");
    EXPECT_EQ(ReadText(env_.logs() / "electron_logs" / "main.log"), "host log of December");
    EXPECT_EQ(ModeOf(env_.logs() / "electron_logs" / "main.log"), 0600u);
    EXPECT_EQ(ModeOf(env_.logs() / "electron_logs"), 0700u);
  }
  // No host log this month: no copy, nothing half-written left.
  env_.Install(root_, "mac");
  // The last loop pass removed the copy and made no new one, so a file found below could come only
  // from this call.
  stdfs::remove(env_.hostLog());
  EXPECT_FALSE(copyElectronLogIfNeed(nullptr, "t", env_.shared().string()));
  EXPECT_FALSE(stdfs::exists(env_.logs() / "electron_logs" / "main.log"));
}

TEST_F(LogSelectionTest, CrashDumpsAreStagedAndCanGoBackWithoutReplacingAnything) {
  WriteText(env_.pending() / "a.dmp", "dump a");
  WriteText(env_.pending() / "b.txt", "not a dump");
  WriteText(env_.pending() / "c.dmp", "dump c");
  const auto staged = getCrashFileNamesForUpload(nullptr, "t", env_.shared().string());
  // The dumps are moved, not copied: the names are relative to the logs folder, and the pending
  // folder is left with just the file that is not a dump.
  EXPECT_EQ(staged, (std::vector<std::string>{"pc_crash_logs/a.dmp", "pc_crash_logs/c.dmp"}));
  EXPECT_EQ(NamesIn(env_.pending()), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(NamesIn(env_.logs() / "pc_crash_logs"), (std::vector<std::string>{"a.dmp", "c.dmp"}));
  EXPECT_EQ(ModeOf(env_.logs() / "pc_crash_logs"), 0700u);

  // Back after a failed attempt; a name taken meanwhile keeps the staged dump where it is.
  WriteText(env_.pending() / "c.dmp", "a newer c");
  // a.dmp can go back, but c.dmp meets the newer file of the same name. Neither dump is
  // overwritten, so both versions of c exist afterwards.
  returnCrashDumpsToPending(nullptr, "t", env_.shared().string(), staged);
  EXPECT_EQ(ReadText(env_.pending() / "a.dmp"), "dump a");
  EXPECT_EQ(ReadText(env_.pending() / "c.dmp"), "a newer c");
  EXPECT_EQ(ReadText(env_.logs() / "pc_crash_logs" / "c.dmp"), "dump c");

  // A dump an earlier attempt left staged is put back before the staging folder is emptied.
  stdfs::remove(env_.pending() / "c.dmp");
  // At this point a.dmp is pending and c.dmp is still staged. Getting both names, with the old
  // text of c, shows that emptying the staging folder did not lose the dump.
  const auto again = getCrashFileNamesForUpload(nullptr, "t", env_.shared().string());
  EXPECT_EQ(again, (std::vector<std::string>{"pc_crash_logs/a.dmp", "pc_crash_logs/c.dmp"}));
  EXPECT_EQ(ReadText(env_.logs() / "pc_crash_logs" / "c.dmp"), "dump c");

  // No pending folder: no names.
  stdfs::remove_all(env_.pending());
  EXPECT_TRUE(getCrashFileNamesForUpload(nullptr, "t", env_.shared().string()).empty());
}

TEST_F(LogSelectionTest, TheArchiveStoresSelectedFilesAndEveryOtherEntryAsAnEmptyHeader) {
  PrepareLogFolder(env_.logs());
  WriteText(env_.logs() / "old" / "picked.log", "picked from a folder");
  const std::string archive = (env_.shared() / "out.zip").string();
  // The names cover a plain log, a link, a file in a subfolder and a file that does not exist.
  auto size = log_upload_zip::zipFileNamesInDir(
      nullptr, "t", env_.logs().string(), {"log-20261215-08.log", "main.log", "old/picked.log", "missing.log"}, archive);
  ASSERT_TRUE(size) << errs::Text(size.error());
  EXPECT_EQ(*size, static_cast<int64_t>(stdfs::file_size(archive)));
  EXPECT_EQ(ModeOf(archive), 0600u);
  auto listing = ReadLogZip(ReadText(archive));
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  for (const auto& [name, e] : *listing) names.push_back(name);
  // The missing file is passed over without failing the call, and regular files that were not
  // named are absent. The folder "old/" was not named either but still gets an entry.
  EXPECT_EQ(names, (std::vector<std::string>{"log-20261215-08.log", "main.log", "old/", "old/picked.log"}));
  // Contents are deflated; headers without content are stored.
  for (const auto& [name, e] : *listing) {
    EXPECT_EQ(e.method, e.bytes.empty() ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << name;
  }
  EXPECT_EQ(listing->at("log-20261215-08.log").bytes, "hour log-20261215-08.log");
  EXPECT_EQ(listing->at("old/picked.log").bytes, "picked from a folder");
  EXPECT_TRUE(S_ISREG(listing->at("log-20261215-08.log").mode));
  // The link and the folder: headers with their type bits, no content.
  EXPECT_TRUE(S_ISLNK(listing->at("main.log").mode));
  // The header holds neither the text of the log the link points to nor the path of its target.
  EXPECT_EQ(listing->at("main.log").bytes, "");
  EXPECT_TRUE(S_ISDIR(listing->at("old/").mode));

  // An archive that cannot be created fails.
  EXPECT_FALSE(log_upload_zip::zipFileNamesInDir(nullptr, "t", env_.logs().string(), {"main.log"},
                                                 (root_ / "no" / "such" / "a.zip").string()));
}

TEST_F(LogSelectionTest, TheArchiveKeepsTheNewestFilesWithinItsCapAndNamesTheOthers) {
  // Log text shrinks many times over; the cap counts the files' own sizes all the same.
  std::string line = "{\"lvl\":\"info\",\"msg\":\"a line of the log\",\"tid\":\"t-1\"}\n";
  std::string body;
  while (body.size() < (3u << 20)) body += line;
  const auto now = stdfs::file_time_type::clock::now();
  const struct {
    const char* name;
    int ageMinutes;
  } files[] = {{"log-oldest.log", 90}, {"log-middle.log", 60}, {"log-newest.log", 1}, {"log-small.log", 120}};
  std::vector<std::string> names;
  for (const auto& f : files) {
    // Three files of a little over 3 MiB each and one of 5 bytes.
    WriteText(env_.logs() / f.name, std::string(f.name) == "log-small.log" ? std::string("small") : body);
    // Sets the ages explicitly, because files written in quick succession would have nearly equal
    // times and no dependable order.
    stdfs::last_write_time(env_.logs() / f.name, now - std::chrono::minutes(f.ageMinutes));
    names.push_back(f.name);
  }
  // Two large files take about 6 MiB and leave about 1 MiB; a third would need more than 9 MiB.
  const uint64_t cap = 7u << 20;  // room for two of the large files
  const std::string archive = (env_.shared() / "capped.zip").string();
  auto size = log_upload_zip::zipFileNamesInDir(nullptr, "t", env_.logs().string(), names, archive, cap);
  ASSERT_TRUE(size) << errs::Text(size.error());
  EXPECT_LE(static_cast<uint64_t>(*size), cap);
  // Two large files deflate to less than a quarter of one, so a cap on compressed sizes would have
  // had room for the third as well.
  EXPECT_LT(*size, static_cast<int64_t>(body.size() / 4)) << "deflated";
  auto listing = ReadLogZip(ReadText(archive));
  ASSERT_TRUE(listing);
  // The newest two large files, then the small old one that still fits; the oldest large one is named.
  EXPECT_EQ(listing->at("log-newest.log").bytes, body);
  EXPECT_EQ(listing->at("log-middle.log").bytes, body);
  // This is the oldest file, older than the one left out. A file that does not fit is skipped, and
  // the selection goes on to smaller ones.
  EXPECT_EQ(listing->at("log-small.log").bytes, "small");
  EXPECT_FALSE(listing->contains("log-oldest.log"));
  const std::string leftOut(log_upload_zip::kLeftOutEntryName);
  ASSERT_TRUE(listing->contains(leftOut));
  // One row for each file left out: its name, a space and its size in bytes before compression.
  EXPECT_EQ(listing->at(leftOut).bytes, "log-oldest.log " + std::to_string(body.size()) + "\n");

  // Within the default cap nothing is left out and no list is added.
  const std::string whole = (env_.shared() / "whole.zip").string();
  ASSERT_TRUE(log_upload_zip::zipFileNamesInDir(nullptr, "t", env_.logs().string(), names, whole));
  auto all = ReadLogZip(ReadText(whole));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->contains("log-oldest.log"));
  EXPECT_FALSE(all->contains(leftOut));

  // A cap below any file leaves every selected file out and names them all.
  const std::string tiny = (env_.shared() / "tiny.zip").string();
  // With a cap of one byte even the 5-byte file is too large, yet the call succeeds and the list
  // itself is still written.
  ASSERT_TRUE(log_upload_zip::zipFileNamesInDir(nullptr, "t", env_.logs().string(), names, tiny, 1));
  auto none = ReadLogZip(ReadText(tiny));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->contains("log-small.log"));
  EXPECT_NE(none->at(leftOut).bytes.find("log-small.log 5\n"), std::string::npos);
}

// ---- snapshots ----

// The fields of one protocol-buffer message: numbers to varints or byte strings, in order.
struct ProtoField {
  uint32_t number;
  // Filled for wire type 0, while `bytes` is filled for wire type 2; the other member keeps its
  // default.
  uint64_t varint = 0;
  std::string bytes;
};
// Reads one level of a message. A nested message arrives as bytes and is read by calling this
// again on them. The view is consumed from the front, and the fields own copies of their bytes.
std::vector<ProtoField> ParseProto(std::string_view in) {
  std::vector<ProtoField> out;
  // Reads seven bits per byte, lowest group first, until a byte without the high bit. AC 02 gives
  // 0x2C + (2 << 7) = 44 + 256 = 300. It returns false if the input ends before that byte.
  auto varint = [&](uint64_t& v) {
    v = 0;
    for (int shift = 0; !in.empty(); shift += 7) {
      const auto b = static_cast<unsigned char>(in.front());
      in.remove_prefix(1);
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  while (!in.empty()) {
    uint64_t key = 0;
    if (!varint(key)) break;
    // The key holds the field number above the three bits of the wire type: 0x32 is field 6 with
    // type 2.
    ProtoField f{static_cast<uint32_t>(key >> 3), 0, {}};
    if ((key & 7) == 0) {
      varint(f.varint);
    } else if ((key & 7) == 2) {
      uint64_t n = 0;
      varint(n);
      f.bytes = std::string(in.substr(0, n));
      // substr shortens an overlong length by itself, but remove_prefix must not go past the end,
      // hence the minimum.
      in.remove_prefix(std::min<size_t>(n, in.size()));
    } else {
      // The length of such a field is not worked out here, so reading cannot continue past it. The
      // test is marked failed and the fields read so far are returned.
      ADD_FAILURE() << "unexpected wire type " << (key & 7);
      break;
    }
    out.push_back(std::move(f));
  }
  return out;
}
// Values follow each other without keys: 01 AC 02 yields 1 and 300. The check of `i` in the inner
// loop keeps a cut-off last value from reading past the end.
std::vector<uint64_t> Packed(std::string_view bytes) {
  // A packed list is a run of varints.
  std::vector<uint64_t> out;
  for (size_t i = 0; i < bytes.size();) {
    uint64_t v = 0;
    for (int shift = 0; i < bytes.size(); shift += 7) {
      const auto b = static_cast<unsigned char>(bytes[i++]);
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) break;
    }
    out.push_back(v);
  }
  return out;
}

TEST_F(LogSelectionTest, SnapshotsArePrivateFilesOfFiguresNamesAndTheCallersStack) {
  // A thread with a name of its own, alive while the snapshot is taken.
  std::atomic<bool> stop{false};
  // The thread names itself and then spins until `stop` is set, so it is certain to exist during
  // the capture.
  std::thread probe([&] {
    pthread_setname_np(pthread_self(), "lu-probe");
    while (!stop) std::this_thread::yield();
  });
  // Starting a thread does not mean it has run yet. Without this wait the snapshot could be taken
  // before the name is set.
  while (true) {
    char name[16] = {};
    pthread_getname_np(probe.native_handle(), name, sizeof name);
    if (std::string(name) == "lu-probe") break;
    std::this_thread::yield();
  }
  capturePprofProfiles(nullptr, "t", env_.shared().string());
  // Ended before the first ASSERT below: a failed ASSERT leaves the test early, and destroying a
  // thread that is still joinable would terminate the process.
  stop = true;
  probe.join();

  const stdfs::path heap = env_.logs() / "heap_profile" / "heap_profile_20261215103000.pprof";
  const stdfs::path task = env_.logs() / "task_profile" / "task_20261215103000.txt";
  const stdfs::path mem = env_.logs() / "mem_stats" / "mem_stats_20261215103000.txt";
  for (const auto& p : {heap, task, mem}) {
    EXPECT_EQ(ModeOf(p), 0600u) << p;
    EXPECT_EQ(ModeOf(p.parent_path()), 0700u) << p;
  }

  // Eleven lines of "key(label)=value".
  const std::string stats = ReadText(mem);
  // Captures the key, the label and the value up to the end of the line; the label itself must not
  // contain parentheses.
  const std::regex line("([a-z_]+)\\(([^()]+)\\)=([^\\n]*)");
  std::vector<std::string> keys;
  std::map<std::string, std::string> values;
  for (std::sregex_iterator it(stats.begin(), stats.end(), line), end; it != end; ++it) {
    keys.push_back((*it)[1]);
    values[(*it)[1]] = (*it)[3];
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "tasks", "stack_inuse", "stack_sys", "heap_inuse", "heap_sys",
                                            "heap_idle", "heap_released", "heap_objects",
                                            "memory_classes_heap_stacks", "sched_tasks"}));
  // Together with the eleven keys this shows that each line ends in a newline and that no
  // unmatched extra line slipped in.
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 11);
  EXPECT_NE(stats.find("tasks(存活任务数)="), std::string::npos);
  EXPECT_NE(stats.find("sched_tasks(运行时指标_任务数)="), std::string::npos);
  EXPECT_EQ(values["time"], "2026-12-15T10:30:00+08:00");
  // At least the test's own thread and the probe were running.
  EXPECT_GE(std::stoll(values["tasks"]), 2) << "the probe thread was alive";
  EXPECT_GT(std::stoll(values["heap_inuse"]), 0);
  EXPECT_GE(std::stoll(values["heap_sys"]), std::stoll(values["heap_inuse"]) - std::stoll(values["heap_objects"]));

  // The heap profile: gzip, then a profile whose string table names the two sample types.
  const auto raw = gzip::Gunzip(ReadText(heap), {1 << 20});
  ASSERT_TRUE(raw);
  std::vector<std::string> strings;
  std::vector<std::vector<uint64_t>> sampleValues;
  size_t sampleTypes = 0;
  // In the pprof format, field 1 is a sample type, 2 a sample and 6 an entry of the string table.
  // Within a sample, field 2 is the packed list of values.
  for (const auto& f : ParseProto(*raw)) {
    if (f.number == 6) strings.push_back(f.bytes);
    if (f.number == 1) ++sampleTypes;
    if (f.number == 2) {
      for (const auto& s : ParseProto(f.bytes)) {
        if (s.number == 2) sampleValues.push_back(Packed(s.bytes));
      }
    }
  }
  ASSERT_FALSE(strings.empty());
  // The format reserves index 0 of the string table for the empty string.
  EXPECT_EQ(strings.front(), "");
  EXPECT_EQ(sampleTypes, 2u);
  for (const char* s : {"inuse_blocks", "count", "inuse_space", "bytes"}) {
    EXPECT_NE(std::find(strings.begin(), strings.end(), s), strings.end()) << s;
  }
  ASSERT_EQ(sampleValues.size(), 2u);
  // One value for each of the two sample types, in the same order, so index 1 below is the size in
  // bytes and not the block count.
  for (const auto& v : sampleValues) EXPECT_EQ(v.size(), 2u);
  EXPECT_GT(sampleValues[0][1], 0u) << "bytes in use in the arenas";

  // One block per live thread with its name and state; the stack of the calling thread only.
  const std::string tasks = ReadText(task);
  EXPECT_TRUE(std::regex_search(tasks, std::regex("task [0-9]+ \\[lu-probe\\] state=[A-Z]\n"))) << tasks;
  EXPECT_EQ(std::count(tasks.begin(), tasks.end(), '['), std::count(tasks.begin(), tasks.end(), ']'));
  size_t stacks = 0;
  // Moves on by one character after each hit, so the loop ends once the last "stack:" has been
  // counted.
  for (size_t at = tasks.find("stack:"); at != std::string::npos; at = tasks.find("stack:", at + 1)) ++stacks;
  EXPECT_EQ(stacks, 1u);
  EXPECT_NE(tasks.find(" -> "), std::string::npos);
}

TEST_F(LogSelectionTest, TheNewestSnapshotOfEachFolderIsChosen) {
  const stdfs::path dir = env_.logs() / "heap_profile";
  // Sets the file times by hand after writing, since the write itself would stamp the files with
  // the present time.
  auto at = [&](const char* name, time_t seconds) {
    WriteText(dir / name, name);
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes((dir / name).c_str(), times);
  };
  at("b_newest.pprof", 2000);
  at("a_old.pprof", 1000);
  // Ties with b_newest; the expected winner is the name that sorts first.
  at("c_same_as_b.pprof", 2000);
  // The folder and the link are made just now and so are newer than the files dated near 1970.
  // They must still not be chosen, because the result has to be a regular file.
  stdfs::create_directories(dir / "z_folder_newer");
  stdfs::create_symlink("a_old.pprof", dir / "y_link");
  EXPECT_EQ(stdfs::path(getLatestFilePathInDir(nullptr, "t", dir.string())).filename(), "b_newest.pprof");
  // A folder that does not exist gives an empty path and no failure.
  EXPECT_EQ(getLatestFilePathInDir(nullptr, "t", (env_.logs() / "none").string()), "");
  // The result is relative to the logs folder. The other snapshot folders do not exist in this
  // test and add no name.
  EXPECT_EQ(getLatestProfileFileNames(nullptr, "t", env_.shared().string()),
            std::vector<std::string>{"heap_profile/b_newest.pprof"});
}

}  // namespace
}  // namespace pc::api_impl::log_upload_service::testing
