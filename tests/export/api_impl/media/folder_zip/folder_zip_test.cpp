// Folder archives over temporary directories and crafted archives: what is packed, what a peer's
// archive can and cannot do to the target, and the listing and text helpers.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/folder_zip/folder_zip.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::folder_zip {
namespace {

namespace sfs = std::filesystem;

// Packs real directories with folderToZip, unpacks with zipToFolder and lists with listFolderInfo,
// each inside a temporary root that the fixture creates and removes. Craft writes archives
// straight through libzip, so their names and modes need not be ones the packer would produce.
// Tree, Read and EntryNames turn results into plain values for exact comparison. CodeOf reduces an
// error to its number: 0 for no error, -1 for an error without a compat code. The unpack limits
// are shared by the whole process, so the fixture restores them after each test.
int32_t CodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr ce;
  return errcode::AsCompatError(err, &ce) ? ce->Code : (err ? -1 : 0);
}
void Put(const sfs::path& p, const std::string& text) {
  sfs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}
std::string Read(const sfs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Relative paths of everything below `root`, directories ending in "/".
std::vector<std::string> Tree(const sfs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(root)) {
    out.push_back(e.path().lexically_relative(root).string() + (e.is_directory() ? "/" : ""));
  }
  // Directory iteration has no defined order; sorting lets callers compare the whole list exactly.
  std::sort(out.begin(), out.end());
  return out;
}
std::vector<std::string> EntryNames(const sfs::path& archive) {
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(za, nullptr) << error;
  std::vector<std::string> out;
  // An ASSERT macro cannot be used in a function that returns a value, so a failed open is
  // recorded above and yields an empty list here.
  if (!za) return out;
  // Names come in index order and are not sorted, so a comparison also pins the order of the
  // entries in the archive.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) out.push_back(zip_get_name(za, i, 0));
  zip_discard(za);
  return out;
}

struct CraftedEntry {
  std::string name;
  std::string data;
  // The full Unix mode, type bits included, so an entry can pose as a link or carry a setuid bit.
  mode_t mode = S_IFREG | 0644;
};
void Craft(const sfs::path& archive, const std::vector<CraftedEntry>& entries) {
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it as late as zip_close, so
    // `entries` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    const zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << e.name;
    // Unix modes live in the upper 16 bits of the external attributes: a link with 0777 is 0xA1FF
    // and is stored as 0xA1FF0000.
    zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(e.mode) << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

class FolderZip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-zip-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    unpackLimits() = UnpackLimits{};
    std::error_code ec;
    for (const auto& e : sfs::recursive_directory_iterator(root_, ec)) {
      // A folder left at 0555 would keep remove_all from deleting its contents. The mode changes
      // before the iterator descends into the folder. Links are skipped because chmod follows them
      // and could alter a file outside the root.
      if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    sfs::remove_all(root_, ec);
  }
  sfs::path root_;
};

TEST_F(FolderZip, ARoundTripKeepsTheTreeWithoutHiddenNames) {
  const sfs::path src = root_ / "docs";
  Put(src / "a.txt", "alpha");
  Put(src / "sub" / "b.txt", "beta");
  Put(src / ".DS_Store", "meta");
  Put(src / ".git" / "config", "hidden subtree");
  Put(root_ / "outside.txt", "not the folder's");
  sfs::create_directories(src / "empty");
  sfs::create_symlink(src / "a.txt", src / "inside-link");
  sfs::create_symlink(root_ / "outside.txt", src / "outside-link");
  // The source path has blanks around it and the "out" folder does not exist yet; packing has to
  // cope with both.
  auto size = folderToZip(" " + src.string() + " ", (root_ / "out" / "docs.zip").string());
  ASSERT_TRUE(size) << errs::Text(size.error());
  EXPECT_EQ(*size, static_cast<int64_t>(sfs::file_size(root_ / "out" / "docs.zip")));
  // The link to a file within the folder is packed, while the link leading out of it is missing,
  // as are both hidden names and what lies below .git.
  EXPECT_EQ(EntryNames(root_ / "out" / "docs.zip"),
            (std::vector<std::string>{"a.txt", "empty/", "inside-link", "sub/", "sub/b.txt"}));

  ASSERT_FALSE(zipToFolder((root_ / "out" / "docs.zip").string(), (root_ / "back").string()));
  EXPECT_EQ(Tree(root_ / "back"), (std::vector<std::string>{"a.txt", "empty/", "inside-link", "sub/", "sub/b.txt"}));
  EXPECT_EQ(Read(root_ / "back" / "sub" / "b.txt"), "beta");
  EXPECT_EQ(Read(root_ / "back" / "inside-link"), "alpha");
}

TEST_F(FolderZip, AFolderOfHiddenFilesPacksToAnEmptyArchive) {
  Put(root_ / "hidden" / ".a", "x");
  auto size = folderToZip((root_ / "hidden").string(), (root_ / "h.zip").string());
  ASSERT_TRUE(size) << errs::Text(size.error());
  // libzip by default removes an archive that has no entries when it is closed, so a size above
  // zero shows that a real file was still produced.
  EXPECT_GT(*size, 0);
  EXPECT_TRUE(EntryNames(root_ / "h.zip").empty());
  ASSERT_FALSE(zipToFolder((root_ / "h.zip").string(), (root_ / "h").string()));
  EXPECT_TRUE(sfs::is_empty(root_ / "h"));
}

TEST_F(FolderZip, PackingRefusals) {
  Put(root_ / "file.txt", "x");
  // Three refusals with distinct codes: a blank path, a folder that does not exist, and a path
  // that names a regular file.
  EXPECT_EQ(CodeOf(folderToZip("  ", (root_ / "z.zip").string()).error()), errcode::kArgs);
  EXPECT_EQ(CodeOf(folderToZip((root_ / "gone").string(), (root_ / "z.zip").string()).error()), errcode::kFolderGone);
  EXPECT_EQ(CodeOf(folderToZip((root_ / "file.txt").string(), (root_ / "z.zip").string()).error()),
            errcode::kFileLocal);
}

TEST_F(FolderZip, APeersArchiveUnpacksOnlyInsideWithPlainModes) {
  Put(root_ / "target" / "old.txt", "old");
  ::chmod((root_ / "target" / "old.txt").c_str(), 0444);
  ::chmod((root_ / "target").c_str(), 0555);
  // One entry for each hazard: an absolute name, a hidden folder, a setuid file and a symbolic
  // link whose data is its target path.
  Craft(root_ / "peer.zip", {
                                {"/abs/x", "from the root"},
                                {".hidden/inner.txt", "foreign hidden parent"},
                                {"suid", "s", S_IFREG | 04777},
                                {"link", "/etc/passwd", S_IFLNK | 0777},
                            });
  ASSERT_FALSE(zipToFolder((root_ / "peer.zip").string(), (root_ / "target").string()));
  const sfs::path t = root_ / "target";
  // old.txt is gone, so unpacking replaces the target instead of merging into it, even when the
  // target was read-only. The leading slash is dropped, and hidden names are kept here although
  // packing skips them.
  EXPECT_EQ(Tree(t), (std::vector<std::string>{".hidden/", ".hidden/inner.txt", "abs/", "abs/x", "link", "suid"}));
  EXPECT_EQ(Read(t / "abs" / "x"), "from the root");
  struct stat st {};
  ASSERT_EQ(::lstat((t / "suid").c_str(), &st), 0);
  // The archive asked for 04777; neither the setuid bit nor the execute bits survive.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::lstat((t / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The link arrives as a regular file containing the target path as text, so reading it does not
  // reach the real /etc/passwd.
  EXPECT_EQ(Read(t / "link"), "/etc/passwd");
  ASSERT_EQ(::lstat(t.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(FolderZip, AFailedUnpackingLeavesNoTarget) {
  Craft(root_ / "escape.zip", {{"ok.txt", "written first"}, {"../escaped.txt", "out"}});
  Craft(root_ / "many.zip", {{"1", "a"}, {"2", "b"}, {"3", "c"}});
  Craft(root_ / "big.zip", {{"small", "abc"}, {"bomb", std::string(5000, 'z')}});
  // Each archive breaks one rule. escape.zip stays within both limits and fails on its path;
  // many.zip has 3 entries against 2; big.zip has 2 entries but inflates to 3 + 5000 = 5003 bytes
  // against 4096.
  unpackLimits().maxEntries = 2;
  unpackLimits().maxInflatedBytes = 4096;
  for (const char* archive : {"escape.zip", "many.zip", "big.zip"}) {
    SCOPED_TRACE(archive);
    const sfs::path target = root_ / (std::string(archive) + ".d");
    EXPECT_EQ(CodeOf(zipToFolder((root_ / archive).string(), target.string())), errcode::kArgs);
    EXPECT_FALSE(sfs::exists(target));
    EXPECT_TRUE(sfs::exists(root_ / archive));  // kept for a retry
  }
  // From escape.zip.d, the name ../escaped.txt would have landed exactly here.
  EXPECT_FALSE(sfs::exists(root_ / "escaped.txt"));
  EXPECT_EQ(CodeOf(zipToFolder(" ", (root_ / "x").string())), errcode::kArgs);
}

TEST_F(FolderZip, ListingOfTheDirectEntries) {
  Put(root_ / "list" / "b.pdf", "12345");
  Put(root_ / "list" / "a" / "inner.txt", "123");
  Put(root_ / "list" / ".hidden", "x");
  auto listed = listFolderInfo((root_ / "list").string());
  ASSERT_FALSE(listed.err) << errs::Text(listed.err);
  EXPECT_EQ(listed.info.fileName, "list");
  EXPECT_EQ(listed.info.fileSize, 9);  // the hidden file counts in the total
  // 5 + 3 + 1 bytes made the total of 9, yet the hidden file gets no row of its own. A folder's
  // row carries the size of what is inside it.
  ASSERT_EQ(listed.info.files.size(), 2u);
  EXPECT_EQ(listed.info.files[0].fileName, "a");
  EXPECT_TRUE(listed.info.files[0].isFolder);
  EXPECT_EQ(listed.info.files[0].fileSize, 3);
  EXPECT_EQ(listed.info.files[1].fileType, ".pdf");
  EXPECT_EQ(listed.info.files[1].calcFileSize, "5B");

  sfs::create_directories(root_ / "empty");
  auto empty = listFolderInfo((root_ / "empty").string());
  // A folder without entries leaves the key out of the JSON altogether instead of writing an empty
  // list.
  EXPECT_EQ(jsonx::Write(empty.info).find("files"), std::string::npos);
  EXPECT_EQ(CodeOf(listFolderInfo((root_ / "list" / "b.pdf").string()).err), errcode::kFileLocal);
  EXPECT_EQ(CodeOf(listFolderInfo("https://x/y").err), errcode::kFolderGone);
  EXPECT_EQ(CodeOf(listFolderInfo(" ").err), errcode::kArgs);
}

TEST(FolderZipTexts, SizesAndSuffixes) {
  // Units are cut down, not rounded: 2047 bytes is still 1KB, and one byte below 1GB reads 1023MB.
  const struct {
    uint64_t size;
    const char* text;
  } sizes[] = {{0, "0B"},          {1023, "1023B"}, {1024, "1KB"}, {2047, "1KB"}, {1048576, "1MB"},
               {1073741823, "1023MB"}, {1073741824, "1GB"}};
  for (const auto& c : sizes) EXPECT_EQ(formatFileSize(c.size), c.text) << c.size;
  // An existing suffix is recognised in either case and left as written; "zip" without its dot
  // does not count as one.
  EXPECT_EQ(addZipSuffix("docs.ZIP"), "docs.ZIP");
  EXPECT_EQ(addZipSuffix("docs"), "docs.zip");
  EXPECT_EQ(addZipSuffix(".zip"), ".zip");
  EXPECT_EQ(addZipSuffix("zip"), "zip.zip");
  EXPECT_TRUE(shouldSkipFolderEntry(".DS_Store"));
  EXPECT_TRUE(shouldSkipFolderEntry("  "));
  EXPECT_FALSE(shouldSkipFolderEntry("a.txt"));
}

}  // namespace
}  // namespace pc::api_impl::folder_zip
