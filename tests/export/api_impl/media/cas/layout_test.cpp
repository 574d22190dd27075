// Where the media store puts things, and the roots it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "export/api_impl/media/temp/media_temp.h"
#include "media_cas_fixture.h"
#include "pkg/msgcrypt/key_material.h"

namespace pc::api_impl::media_cas_tests {
namespace {

using namespace media_cas;

// Computes the expected names independently of the store: two hex digits per byte, high half
// first, so the byte 0x3f becomes "3f". Stored objects lie in a folder named by the first two
// digits of that hash, while staging files keep the trimmed id as their name. The path builders
// answer with an empty string when they refuse, whereas the calls for roots and commits return an
// error. Tests reach the fallbacks by blanking the shared directory or by replacing the random
// source.
std::string CasHexSha(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : msgcrypt::Sha256(s)) out += {kHex[b >> 4], kHex[b & 0xf]};
  return out;
}

TEST_F(MediaStoreTest, PathBuildersAddressObjectsByTheHashOfTheTrimmedId) {
  const std::string k = CasHexSha("obj-1");
  EXPECT_EQ(mediaCASPathKey("  obj-1\t"), k);
  const sfs::path blob = CasRoot() / k.substr(0, 2) / (k + ".jpg");
  // The leading dot is optional and blanks are dropped, so all three spellings must address one
  // file; otherwise an object could be stored twice.
  for (const char* ext : {"jpg", ".jpg", " jpg "}) {
    EXPECT_EQ(mediaCASBlobPath(" obj-1 ", ext), blob.string()) << ext;
  }
  // A blank extension adds no trailing dot.
  EXPECT_EQ(mediaCASBlobPath("obj-1", " "), (CasRoot() / k.substr(0, 2) / k).string());
  EXPECT_EQ(mediaCASFolderPath("obj-1"), (CasRoot() / k.substr(0, 2) / (k + "_folder")).string());
  EXPECT_EQ(mediaPartStagingDir("obj-1"), (StagingRoot() / k).string());
  EXPECT_EQ(mediaStagingFile(" st1 ", "png"), (StagingRoot() / "st1.png").string());
  EXPECT_EQ(mediaStagingFolder("st1"), (StagingRoot() / "st1_folder").string());

  // Two part keys with one base name get two files.
  const std::string a = mediaPartStagingFile("obj-1", "a/chunk");
  const std::string b = mediaPartStagingFile("obj-1", "b/chunk");
  EXPECT_NE(a, b);
  EXPECT_EQ(sfs::path(a).parent_path(), StagingRoot() / k);

  // No path at all: blank ids, unusable names, and names that would leave their directory.
  const std::string none[] = {
      mediaCASPathKey(" \t"),          mediaCASBlobPath(" ", "jpg"),     mediaCASFolderPath(""),
      mediaPartStagingDir(" "),        mediaPartStagingFile(" ", "p"),   mediaPartStagingFile("obj-1", " "),
      mediaPartStagingFile("obj-1", "."), mediaPartStagingFile("obj-1", "/"), mediaStagingFile(" ", "jpg"),
      mediaStagingFile("../x", ""),    mediaStagingFolder("a/b"),        mediaCASBlobPath("obj-1", "/../../x"),
      mediaStagingFile("st", "x/y"),
  };
  for (size_t i = 0; i < std::size(none); ++i) EXPECT_EQ(none[i], "") << i;
}

TEST_F(MediaStoreTest, ExtensionsAreTakenFromTheLastElement) {
  // The dot and the letter case are kept, and a dot in a directory name does not count. ".profile"
  // is an extension as a whole here, whereas std::filesystem would report none.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/photo.JPG", ".JPG"}, {"/a/b.d/file", ""}, {"/a/archive.tar.gz", ".gz"}, {"/a/.profile", ".profile"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(extensionOfPath(path), ext) << path;
}

TEST_F(MediaStoreTest, StagingIdsNeverRepeatEvenWithoutRandomBytes) {
  const std::string random = newMediaStagingId();
  EXPECT_EQ(random.size(), 32u);
  EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A source that returns false stands for a system without random bytes. The ids then start with
  // the process id and a dash, and the set of three shows that the rest changes from call to call.
  media_cas::testing_hooks::SetRandomSource([](unsigned char*, size_t) { return false; });
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.insert(newMediaStagingId());
  EXPECT_EQ(ids.size(), 3u);
  for (const auto& id : ids) EXPECT_TRUE(id.starts_with(std::to_string(::getpid()) + "-")) << id;
}

TEST_F(MediaStoreTest, TheFallbackRootIsPrivateAndRefusedWhenPlanted) {
  // A shared directory of blanks counts as none, so the root moves under TMPDIR, which the fixture
  // points at its own "tmp" folder.
  sharedSource_ = "  ";
  const sfs::path fallback = dir_ / "tmp" / "ParlovaCore-media";
  auto root = mediaCASRoot();
  ASSERT_TRUE(root) << errs::Text(root.error());
  EXPECT_EQ(*root, (fallback / "media_cas").string());
  EXPECT_EQ(CasModeOf(fallback), 0700u);

  // A link planted in its place: no path is built and nothing is written through it.
  sfs::remove(fallback);
  sfs::create_directory(dir_ / "elsewhere");
  sfs::create_directory_symlink(dir_ / "elsewhere", fallback);
  EXPECT_EQ(CasCodeOf(mediaDataRoot()), errcode::kMediaCas);
  // The builder can only return an empty path here; the commit below is what carries the reason,
  // kMediaCas.
  EXPECT_EQ(mediaCASBlobPath("obj", "jpg"), "");
  const auto staging = Put("staged.bin", "bytes");
  EXPECT_EQ(CasCodeOf(commitStagingToCAS("obj", staging.string(), "bin")), errcode::kMediaCas);
  // The link's target is a real writable folder, so it stays empty only if the link is refused
  // before anything is created.
  EXPECT_TRUE(sfs::is_empty(dir_ / "elsewhere"));
}

TEST_F(MediaStoreTest, FolderArchivesArePackedInTheTemporaryRoot) {
  const auto root = media_temp::mediaTempRoot();
  ASSERT_TRUE(root);
  const sfs::path tempRoot = *root;
  auto named = folderZipTempPath(" msg-1 ");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (tempRoot / "msg-1_folder.zip").string());
  EXPECT_TRUE(sfs::is_directory(tempRoot));
  // A blank message id falls back to the process id, so the archive still gets a usable name.
  EXPECT_EQ(CasValue(folderZipTempPath(" ")), (tempRoot / ("folder_" + std::to_string(::getpid()) + "_folder.zip")).string());
  // An id that is no plain name never leaves the temporary root.
  auto odd = folderZipTempPath("../../x");
  ASSERT_TRUE(odd);
  EXPECT_EQ(sfs::path(*odd).parent_path(), tempRoot);
}

}  // namespace
}  // namespace pc::api_impl::media_cas_tests
