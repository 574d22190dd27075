// The index, lookups, commits, re-keys and read-only marks of the media store.
#include <cerrno>

#include "export/api_impl/media/folder_zip/folder_zip.h"
#include "media_cas_fixture.h"

namespace pc::api_impl::media_cas_tests {
namespace {

using namespace media_cas;

// Exercises the store from the index outwards: an id maps to a path, a lookup checks that the path
// still holds something, and commits and re-keys move files and update the index together. Most
// tests compare three things after a call, namely the returned path, the file on disk and the
// index entry, since an operation is right only when they agree. Stored files are expected to be
// 0444, and staging copies are expected to be gone once a commit succeeds.
TEST_F(MediaStoreTest, LookupDropsEntriesThatWentMissingOrEmpty) {
  const auto empty = Put("shared/media_cas/ab/empty.bin", "");
  const auto emptyDir = CasRoot() / "cd" / "x_folder";
  sfs::create_directories(emptyDir);
  const auto good = Put("shared/media_cas/ef/good.bin", "data");
  // Three ways an entry goes stale: a file of zero bytes, a folder without entries and a path that
  // does not exist.
  const std::pair<const char*, sfs::path> dropped[] = {
      {"zero", empty}, {"dir", emptyDir}, {"gone", CasRoot() / "no" / "such"}};
  for (const auto& [id, path] : dropped) {
    ASSERT_FALSE(putMediaCASIndex(id, path.string()));
    // The lookup must come before the index is read, because the lookup is what removes the stale
    // entry.
    EXPECT_EQ(lookupCASByObjectId(id), "") << id;
    EXPECT_EQ(getMediaCASIndex(id), "") << id << ": the entry is dropped";
  }
  ASSERT_FALSE(putMediaCASIndex(" good ", " " + good.string() + " "));
  EXPECT_EQ(lookupCASByObjectId("good"), good.string());
  // Put left the file writable and no commit took place, so the read-only mode comes from these
  // index calls.
  EXPECT_EQ(CasModeOf(good), 0444u);
  EXPECT_EQ(lookupCASByObjectId(" "), "");
}

TEST_F(MediaStoreTest, ReadOnlyMarksStayInsideTheStore) {
  const auto inside = Put("shared/media_cas/aa/blob.bin", "x");
  const auto staged = Put("shared/media_staging/part/p1", "x");
  const auto outside = Put("host/photo.jpg", "x");
  // A link in the store that leads out, and a path that leaves the store by "..".
  sfs::create_symlink(outside, CasRoot() / "aa" / "link.jpg");
  // All three paths end at the same host file: directly, through the link, and by climbing two
  // levels from the store root. One mode check afterwards therefore covers them all.
  for (const auto& p : {outside, CasRoot() / "aa" / "link.jpg", CasRoot() / ".." / ".." / "host" / "photo.jpg"}) {
    markDownloadedCacheReadonly(p.string());
  }
  EXPECT_EQ(CasModeOf(outside), 0644u);
  markDownloadedCacheReadonly(" " + inside.string() + " ");
  // Given a directory, the call also marks the files in it, as the staged part shows.
  markDownloadedCacheReadonly((StagingRoot() / "part").string());
  EXPECT_EQ(CasModeOf(inside), 0444u);
  EXPECT_EQ(CasModeOf(staged), 0444u);

  EXPECT_TRUE(pathUnderMediaCAS(inside.string()));
  EXPECT_TRUE(pathUnderMediaCAS(CasRoot().string()));
  // Once resolved, this is a sibling folder whose name merely begins with "media_cas"; a
  // comparison of plain text prefixes would accept it.
  EXPECT_FALSE(pathUnderMediaCAS((CasRoot() / ".." / "media_cas2" / "x").string()));
  EXPECT_FALSE(pathUnderMediaCAS((CasRoot() / "aa" / "link.jpg").string()));
  EXPECT_FALSE(pathUnderMediaCAS(" "));
  // A link to the store from outside is in the store.
  sfs::create_directory_symlink(CasRoot(), dir_ / "alias");
  // The path does not start with the store's root as written, so links have to be resolved before
  // the comparison.
  EXPECT_TRUE(pathUnderMediaCAS((dir_ / "alias" / "aa" / "blob.bin").string()));
}

TEST_F(MediaStoreTest, CommittingAStagingFileStoresItReadOnly) {
  const auto staging = Put("shared/media_staging/s1.jpg", "image");
  auto stored = commitStagingToCAS(" obj ", staging.string(), "jpg");
  ASSERT_TRUE(stored) << errs::Text(stored.error());
  EXPECT_EQ(*stored, mediaCASBlobPath("obj", ".jpg"));
  EXPECT_EQ(Read(*stored), "image");
  EXPECT_EQ(CasModeOf(*stored), 0444u);
  EXPECT_FALSE(sfs::exists(staging));
  EXPECT_EQ(getMediaCASIndex("obj"), *stored);

  // A second download of the stored object only drops its staging copy.
  const auto again = Put("shared/media_staging/s2.jpg", "other bytes");
  EXPECT_EQ(CasValue(commitStagingToCAS("obj", again.string(), "jpg")), *stored);
  EXPECT_FALSE(sfs::exists(again));
  EXPECT_EQ(Read(*stored), "image");
}

TEST_F(MediaStoreTest, EveryMoveFallsBackToACopyWhenTheRenameFails) {
  int renames = 0;
  // EXDEV is what rename reports across file systems. Returning it each time forces the copy
  // route, which must end in the same state as a rename, with the source removed and the result
  // read-only.
  media_cas::testing_hooks::SetRename([&](const std::string&, const std::string&) {
    ++renames;
    return EXDEV;
  });
  const auto staging = Put("shared/media_staging/s.txt", "file body");
  auto stored = commitStagingToCAS("f1", staging.string(), ".txt");
  ASSERT_TRUE(stored) << errs::Text(stored.error());
  EXPECT_EQ(*stored, mediaCASBlobPath("f1", ".txt"));
  EXPECT_EQ(Read(*stored), "file body");
  EXPECT_EQ(CasModeOf(*stored), 0444u);
  EXPECT_FALSE(sfs::exists(staging));

  auto moved = rekeyMediaCAS("f1", "platform-f1", false);
  ASSERT_TRUE(moved) << errs::Text(moved.error());
  EXPECT_EQ(*moved, mediaCASBlobPath("platform-f1", ".txt"));
  EXPECT_EQ(Read(*moved), "file body");
  // After a copy the old blob has to be deleted explicitly; a leftover here would mean the re-key
  // had only duplicated it.
  EXPECT_FALSE(sfs::exists(*stored));

  Put("host/dir/a.txt", "a");
  Put("host/dir/sub/b.txt", "b");
  auto folder = media_cas_import::importLocalFolderToCAS("d1", (dir_ / "host" / "dir").string());
  ASSERT_TRUE(folder) << errs::Text(folder.error());
  EXPECT_EQ(*folder, mediaCASFolderPath("d1"));
  EXPECT_EQ(Read(sfs::path(*folder) / "sub" / "b.txt"), "b");
  EXPECT_EQ(CasModeOf(sfs::path(*folder) / "sub" / "b.txt"), 0444u);
  EXPECT_TRUE(sfs::is_empty(StagingRoot())) << "the staging folder is removed";
  // One rename attempt each for the commit, the re-key and the folder import, so the folder is
  // tried as a whole and not file by file.
  EXPECT_EQ(renames, 3);
}

TEST_F(MediaStoreTest, AFolderArchiveCommitsOnlyWhenItUnpacksWhole) {
  Put("src/x/a.txt", "a");
  const auto good = dir_ / "shared" / "media_staging" / "good.zip";
  ASSERT_TRUE(folder_zip::folderToZip((dir_ / "src" / "x").string(), good.string()));
  const auto bad = Put("shared/media_staging/bad.zip", "not an archive");
  const std::string target = mediaCASFolderPath("dir-1");

  // Any error will do here; what matters is the state left behind: the archive still in staging,
  // no target folder and no index entry, so a damaged archive does not look like a stored folder.
  EXPECT_TRUE(CasCodeOf(commitStagingFolderToCAS("dir-1", bad.string())) != 0);
  EXPECT_TRUE(sfs::exists(bad)) << "kept for a retry";
  EXPECT_FALSE(sfs::exists(target));
  EXPECT_EQ(getMediaCASIndex("dir-1"), "");

  auto stored = commitStagingFolderToCAS("dir-1", good.string());
  ASSERT_TRUE(stored) << errs::Text(stored.error());
  EXPECT_EQ(*stored, target);
  EXPECT_EQ(Read(sfs::path(target) / "a.txt"), "a");
  EXPECT_EQ(CasModeOf(sfs::path(target) / "a.txt"), 0444u);
  // The archive is deleted once its contents are in place, in contrast to the damaged one above.
  EXPECT_FALSE(sfs::exists(good));
  EXPECT_EQ(lookupCASByObjectId("dir-1"), target);
}

TEST_F(MediaStoreTest, RekeyMovesTheEntryOrDropsTheOldIdWhenTheNewOneIsStored) {
  const auto staging = Put("shared/media_staging/s.mp4", "video");
  const std::string provisional = CasValue(commitStagingToCAS("m1-video", staging.string(), "mp4"));

  // Both ids are trimmed, and the new path keeps the extension of the old blob.
  auto moved = rekeyMediaCAS(" m1-video ", " real-1 ", false);
  ASSERT_TRUE(moved) << errs::Text(moved.error());
  EXPECT_EQ(*moved, mediaCASBlobPath("real-1", ".mp4"));
  EXPECT_EQ(Read(*moved), "video");
  EXPECT_EQ(CasModeOf(*moved), 0444u);
  EXPECT_FALSE(sfs::exists(provisional));
  EXPECT_EQ(getMediaCASIndex("m1-video"), "");
  EXPECT_EQ(getMediaCASIndex("real-1"), *moved);
  // The same call again finds the new entry; so does a rekey onto itself.
  EXPECT_EQ(CasValue(rekeyMediaCAS("m1-video", "real-1", false)), *moved);
  EXPECT_EQ(CasValue(rekeyMediaCAS("", "real-1", false)), *moved);

  // The new id is stored already: the old index entry goes, its blob stays where it is.
  const auto other = Put("shared/media_staging/o.mp4", "same video");
  const std::string secondCopy = CasValue(commitStagingToCAS("m2-video", other.string(), "mp4"));
  // The result is the path already stored under "real-1", not that of the second copy, so callers
  // must use the returned path and not the one they held before.
  EXPECT_EQ(CasValue(rekeyMediaCAS("m2-video", "real-1", false)), *moved);
  EXPECT_EQ(getMediaCASIndex("m2-video"), "");
  EXPECT_EQ(Read(secondCopy), "same video");
}

TEST_F(MediaStoreTest, FailureTable) {
  const auto file = Put("host/f.txt", "x");
  sfs::create_directories(dir_ / "host" / "dir");
  const std::string dir = (dir_ / "host" / "dir").string();
  const std::string gone = (dir_ / "host" / "gone").string();
  // The calls run while the table is being filled, in order and against one store; the loop merely
  // compares the codes they gave.
  struct Case {
    const char* what;
    int32_t code;
    int32_t want;
  };
  using media_cas_import::importLocalFileToCAS;
  using media_cas_import::importLocalFolderToCAS;
  // A missing source gives kFileLocal for a file but kFolderGone for a folder, while a source of
  // the wrong kind gives kFileLocal for both. The extension "a/b" leads to kMediaCas because no
  // blob path can be built from it. Waiting on a handle without a claim returns an error instead
  // of blocking.
  const Case cases[] = {
      {"index write, blank id", CasCodeOf(putMediaCASIndex(" ", file.string())), errcode::kMediaCas},
      {"index write, blank path", CasCodeOf(putMediaCASIndex("id", " ")), errcode::kMediaCas},
      {"commit, blank id", CasCodeOf(commitStagingToCAS(" ", file.string(), "")), errcode::kArgs},
      {"commit, blank staging", CasCodeOf(commitStagingToCAS("id", "", "")), errcode::kArgs},
      {"commit, no path for the extension", CasCodeOf(commitStagingToCAS("id", file.string(), "a/b")),
       errcode::kMediaCas},
      {"folder commit, blank archive", CasCodeOf(commitStagingFolderToCAS("id", " ")), errcode::kArgs},
      {"file import, blank id", CasCodeOf(importLocalFileToCAS(" ", file.string())), errcode::kArgs},
      {"file import, URL", CasCodeOf(importLocalFileToCAS("id", " https://host/f.txt")), errcode::kArgs},
      {"file import, missing", CasCodeOf(importLocalFileToCAS("id", gone)), errcode::kFileLocal},
      {"file import, a directory", CasCodeOf(importLocalFileToCAS("id", dir)), errcode::kFileLocal},
      {"folder import, blank path", CasCodeOf(importLocalFolderToCAS("id", "")), errcode::kArgs},
      {"folder import, URL", CasCodeOf(importLocalFolderToCAS("id", "http://h/d")), errcode::kArgs},
      {"folder import, missing", CasCodeOf(importLocalFolderToCAS("id", gone)), errcode::kFolderGone},
      {"folder import, a file", CasCodeOf(importLocalFolderToCAS("id", file.string())), errcode::kFileLocal},
      {"rekey, blank new id", CasCodeOf(rekeyMediaCAS("old", " ", false)), errcode::kArgs},
      {"rekey, nothing under the new id", CasCodeOf(rekeyMediaCAS(" ", "new", false)), errcode::kMediaCas},
      {"rekey, nothing under the old id", CasCodeOf(rekeyMediaCAS("old", "new", true)), errcode::kMediaCas},
      {"wait on no claim", CasCodeOf(media_cas_inflight::InflightHandle().Wait()), errcode::kMediaCas},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, c.want) << c.what;

  // The key-value store's own failure comes back unchanged.
  kvstore::CloseCurrent();
  const auto staging = Put("shared/media_staging/k.bin", "k");
  auto noIndex = commitStagingToCAS("k", staging.string(), "");
  ASSERT_FALSE(noIndex);
  // -1 means an error that carries no compat code, so the commit has not wrapped it as kMediaCas
  // the way it does for a path it cannot build.
  EXPECT_EQ(CasCodeOf(noIndex), -1) << errs::Text(noIndex.error());
}

}  // namespace
}  // namespace pc::api_impl::media_cas_tests
