// The file rules of avatars and cached objects: which files count as images (reading only their
// head), the names of cached objects, the private fallback folder, and the in-place decryption of a
// downloaded file's head in bounded memory.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compat/errcode/errcode.h"
#include "export/api_impl/media/avatar_cache/avatar_files.h"
#include "export/api_impl/media/object_download/local_file_decrypt.h"
#include "export/api_impl/media/object_local_download/object_local_download.h"
#include "pkg/filecrypt/filecrypt.h"

namespace pc::api_impl::avatar_cache {
namespace {

namespace stdfs = std::filesystem;

// Runs the avatar and object file helpers against real files in a fresh folder under /tmp, so
// modes, links and pipes come from the system and not from mocks. SetUp installs one fixed file
// secret, which both the encrypting and the decrypting side of the later tests depend on, and
// TearDown takes it out again. Tests lay down bytes with Write, compare them with Read and spot
// leftover temporary files with EntriesInDir. The naming tests need no files: they tie avatar
// names and object names to one shared key.
class AvatarFilesTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in the buffer it is given, which is why the template is a
  // writable array and not a literal. A failed ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    char tmpl[] = "/tmp/pc-avatar-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    filecrypt::SetFileSecretSource([] { return std::string("avatar-files-secret"); });
  }
  void TearDown() override {
    filecrypt::SetFileSecretSource(nullptr);
    stdfs::remove_all(dir_);
  }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned. An existing file of that name is truncated, which lets the size
  // loop further down reuse "object".
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Repeatable noise: the same seed gives the same bytes, with the unsigned arithmetic wrapping at
  // 32 bits. The top byte of the state is used because the low bits of such a generator repeat
  // quickly.
  static std::string Bytes(size_t n, int seed) {
    std::string out(n, '\0');
    uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
    for (auto& c : out) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return out;
  }
  // Counts the direct children of the folder without descending, so one stray temporary file
  // beside the object changes the result.
  size_t EntriesInDir() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_)) ++n;
    return n;
  }

  stdfs::path dir_;
};

TEST_F(AvatarFilesTest, OnlyRegularJpegAndPngFilesCount) {
  // The length is passed explicitly, so exactly these three bytes are written. The PNG below is 6
  // signature bytes plus 5000 of noise, which gives the 5006 expected in the table.
  const std::string jpeg = Write("a.jpg", std::string("\xFF\xD8\xFF", 3));
  const std::string png = Write("a.png", std::string("\x89PNG\r\n", 6) + Bytes(5000, 1));
  stdfs::create_symlink(jpeg, dir_ / "link.jpg");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // For regular files the check reports up to three leading bytes in hex and the full size, even
  // when it rejects them: "GIF89a" gives 474946 and 6. Everything that is not a regular file
  // reports no magic and 0 bytes; the link does so although its target is a valid image, so links
  // are not followed.
  const struct {
    const char* name;
    std::string path;
    bool valid;
    std::string magic;
    int64_t bytes;
  } cases[] = {
      {"three jpeg bytes", jpeg, true, "ffd8ff", 3},
      {"png", png, true, "89504e", 5006},
      {"gif", Write("a.gif", "GIF89a"), false, "474946", 6},
      {"jpeg cut short", Write("short", std::string("\xFF\xD8", 2)), false, "ffd8", 2},
      {"png head cut short", Write("short.png", std::string("\x89PN", 3)), false, "89504e", 3},
      {"empty", Write("empty", ""), false, "", 0},
      {"missing", (dir_ / "none").string(), false, "", 0},
      {"a folder", dir_.string(), false, "", 0},
      {"a link to an image", (dir_ / "link.jpg").string(), false, "", 0},
      {"a pipe is not opened for reading", (dir_ / "pipe").string(), false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AvatarFileCheck check = avatarFileLooksValid(c.path);
    EXPECT_EQ(check.valid, c.valid);
    EXPECT_EQ(check.magic, c.magic);
    EXPECT_EQ(check.bytes, c.bytes);
  }
  // The second argument is an upper limit, not a promise: 2 of three bytes gives "01ab", while 3
  // of a single byte stops at its end with "01".
  EXPECT_EQ(fileMagicHex("\x01\xAB\xff", 2), "01ab");
  EXPECT_EQ(fileMagicHex("\x01", 3), "01");
  EXPECT_EQ(fileMagicHex("\x01", 0), "");
}

TEST_F(AvatarFilesTest, AReferenceWithBlanksNamesTheSameFile) {
  // Both parts are trimmed and then joined by the byte 0x1F.
  EXPECT_EQ(avatarCacheKey(" p ", " k "), std::string("p\x1f" "k"));
  EXPECT_EQ(avatarLocalFileName(avatarCacheKey("p ", "k")), avatarLocalFileName(avatarCacheKey("p", "k")));
  EXPECT_EQ(avatarLocalFileName(avatarCacheKey("p", "k")).size(), 32u);
  // Without the separator, "pk" with "" and "p" with "k" would both join to "pk" and share one
  // cached file.
  EXPECT_NE(avatarLocalFileName(avatarCacheKey("pk", "")), avatarLocalFileName(avatarCacheKey("p", "k")));
}

TEST(ObjectCacheNames, TheExtensionIsCleanedAndBounded) {
  using object_local_download::cleanObjectExtension;
  // The cleaning lowers the case and drops dots, slashes and non-ASCII bytes wherever they stand,
  // so "J.P/G" becomes "jpg" and no separator can reach a file name. Sixteen characters pass;
  // seventeen give an empty extension and not a shortened one.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" .PDF ", "pdf"},        {"jpg", "jpg"},   {"..jpg", "jpg"},       {"...", ""},
      {"", ""},                 {"J.P/G", "jpg"}, {"../../etc", "etc"},   {"tar.gz", "targz"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},  {"abcdefghijklmnopq", ""}, {".Ünïcode", "ncode"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanObjectExtension(c.in), c.out) << c.in;
  // An object's name is the avatar name of the same trimmed provider and key plus the cleaned
  // extension, so both caches must keep one key rule.
  const std::string name = object_local_download::localObjectFileName(" p", "k ", ".PNG");
  EXPECT_EQ(name, avatarLocalFileName(avatarCacheKey("p", "k")) + ".png");
}

TEST_F(AvatarFilesTest, WithoutASharedFolderObjectsGoToAPrivateTemporaryFolder) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer getenv returned; afterwards the
  // pointer only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto cache = object_local_download::localObjectCacheDir();
  ASSERT_TRUE(cache.has_value()) << errs::Text(cache.error());
  EXPECT_EQ(*cache, (dir_ / "ParlovaCore-object" / "object_res").string());
  struct stat st {};
  // lstat describes the entry itself, so a link in this place could not pass on the strength of
  // its target's mode.
  ASSERT_EQ(::lstat((dir_ / "ParlovaCore-object").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A holder planted as a link by someone else is refused.
  stdfs::remove_all(dir_ / "ParlovaCore-object");
  // The link leads to an existing folder of the same user, so the refusal can only come from the
  // entry being a link.
  stdfs::create_directory_symlink(dir_, dir_ / "ParlovaCore-object");
  EXPECT_FALSE(object_local_download::localObjectCacheDir().has_value());
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(AvatarFilesTest, TheHeadIsDecryptedInPlaceWithTheRestCopiedAfterIt) {
  using file_object_download::decryptLocalFilePrefix;
  // The sizes fall on both sides of 1024, and the last one is over 3 MiB with 7 odd bytes, so the
  // copied rest does not end on a round block.
  for (size_t size : {size_t{1}, size_t{100}, size_t{1024}, size_t{1025}, size_t{3} * 1024 * 1024 + 7}) {
    SCOPED_TRACE(size);
    const std::string plain = Bytes(size, static_cast<int>(size % 97));
    auto wire = filecrypt::EncryptPartPrefix(plain, "prov", "obj/0");
    ASSERT_TRUE(wire.has_value());
    const std::string path = Write("object", *wire);
    // The mode is narrowed first so that the 0644 expected below must come from the decryption
    // itself.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The provider is given with blanks although the data was encrypted for "prov", so it has to
    // be trimmed before the key is derived.
    ASSERT_EQ(decryptLocalFilePrefix(path, " prov ", "obj/0"), nullptr);
    EXPECT_EQ(Read(path), plain);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(EntriesInDir(), 1u) << "no file is left beside it";
  }
}

TEST_F(AvatarFilesTest, AFailedDecryptionLeavesTheFileAsItWas) {
  using file_object_download::decryptLocalFilePrefix;
  auto wire = filecrypt::EncryptPartPrefix(Bytes(3000, 4), "prov", "obj/0");
  ASSERT_TRUE(wire.has_value());
  const std::string path = Write("object", *wire);
  // The flag separates refused arguments, reported as kArgs, from failures met while working on a
  // file, which must carry some other error.
  const struct {
    const char* name;
    std::string provider, key, file;
    bool args;  // 50110
  } cases[] = {
      {"blank provider", " ", "obj/0", path, true},
      {"blank key", "prov", "", path, true},
      {"another key", "prov", "obj/1", path, false},
      {"missing file", "prov", "obj/0", (dir_ / "none").string(), false},
      {"empty file", "prov", "obj/0", Write("empty", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Error err = decryptLocalFilePrefix(c.file, c.provider, c.key);
    ASSERT_NE(err, nullptr);
    errcode::CompatErrorPtr ce;
    // The code is read only after AsCompatError has filled ce; an error of another kind counts as
    // false here.
    EXPECT_EQ(errcode::AsCompatError(err, &ce) && ce->Code == errcode::kArgs, c.args) << errs::Text(err);
    // The object is compared after every case, also after those that name another file.
    EXPECT_EQ(Read(path), *wire);
    // The table's initializer has already written "empty", so two entries is the count before the
    // first call as well.
    EXPECT_EQ(EntriesInDir(), 2u) << "the object and the empty file, nothing beside them";
  }
  // A wrong key yields the filecrypt package's own error value, so callers can compare against it
  // directly.
  EXPECT_EQ(decryptLocalFilePrefix(path, "prov", "obj/1"), filecrypt::DecryptFailed());
}

}  // namespace
}  // namespace pc::api_impl::avatar_cache
