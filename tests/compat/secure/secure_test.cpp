/*
 * Covers protected storage from the bottom up: Base64 text, sealing a value, the key file on disk,
 * and the key-value calls that join them. A sealed value is bound to both its key and its storage
 * name, so changing either one makes opening fail. The store and the key provider are
 * process-wide, so the fixture installs them before a test and clears them afterwards.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "compat/kv/kv.h"
#include "compat/secure/credential_key.h"
#include "compat/secure/protected_kv.h"
#include "compat/secure/protected_value.h"
#include "pkg/kvstore/store.h"
#include "tools/base64/base64.h"

namespace pc::secure {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/pc-secure-XXXXXX";
    // GoogleTest's fatal ASSERT forms cannot be used in a constructor, hence the non-fatal check.
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    path_ = tmpl;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

mode_t ModeOf(const fs::path& p) {
  // Zeroed first, so a failed stat yields mode 0 and the caller's comparison fails too.
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Base64 as protected values store it: standard alphabet, canonical text only.
std::string Base64Encode(std::string_view bytes) { return base64::Encode(bytes); }
std::expected<std::string, errs::Error> Base64Decode(std::string_view text) {
  return base64::Decode(text, {.canonical = true});
}

// Fills the whole key with one byte, which gives distinct, repeatable keys without a key file.
CredentialKey KeyOf(uint8_t b) {
  CredentialKey k{};
  k.fill(b);
  return k;
}

TEST(Base64Test, EncodesAndDecodesStandardPaddedForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff", 2), "AP8="}};
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(Base64Encode(plain), text);
    EXPECT_EQ(Base64Decode(text), plain);
  }
  // The last two have correct padding but are not canonical. "Zg==" encodes "f" with its four
  // spare bits at zero; "Zh==" sets one of them, so a lax decoder would read the same "f" from a
  // second text.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=g=", "Zh==", "Zm9="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(ProtectedValueTest, SealsAndOpensOnlyWithTheSameKeyAndName) {
  const auto key = KeyOf(7);
  auto sealed = Seal(key, "_prod_token_n_a", R"({"accessToken":"secret"})");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(IsProtected(*sealed));
  EXPECT_FALSE(IsLegacyClear(*sealed));
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  EXPECT_NE(*Seal(key, "_prod_token_n_a", "x"), *Seal(key, "_prod_token_n_a", "x")) << "fresh nonce each time";

  EXPECT_EQ(Open(key, "_prod_token_n_a", *sealed).value_or(""), R"({"accessToken":"secret"})");
  EXPECT_FALSE(Open(KeyOf(8), "_prod_token_n_a", *sealed));
  // Right key, wrong name: a sealed value moved to another slot's name must not open.
  EXPECT_FALSE(Open(key, "_prod_token_n_b", *sealed));
  EXPECT_FALSE(Open(key, "_prod_token_n_a", "pv1:short"));
  EXPECT_FALSE(Open(key, "_prod_token_n_a", "{\"clear\":1}"));

  // An empty plaintext is a legitimate value. The fallback "x" keeps a failed open from passing as
  // an empty result.
  EXPECT_EQ(Open(key, "k", *Seal(key, "k", "")).value_or("x"), "");
  EXPECT_TRUE(IsLegacyClear("{\"a\":1}"));
  EXPECT_TRUE(IsLegacyClear("[]"));
  EXPECT_FALSE(IsLegacyClear(" {}"));
}

TEST(FileCredentialKeyTest, CreatesOnePrivateKeyPerEnvironmentAndReadsItBack) {
  TempDir tmp;
  // Neither level exists yet, so the provider has to create the folders itself.
  const fs::path dir = tmp.path() / "prod" / "app_shared";
  FileCredentialKeyProvider first(dir.string(), "prod");
  auto k1 = first.Key();
  ASSERT_TRUE(k1) << errs::Text(k1.error());
  EXPECT_EQ(ModeOf(first.path()), 0600u);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(fs::file_size(first.path()), 32u);

  // A second provider for the same folder and environment must read the stored key, not make a new
  // one.
  FileCredentialKeyProvider again(dir.string(), "prod");
  EXPECT_EQ(again.Key().value(), *k1);
  FileCredentialKeyProvider other(dir.string(), "dev");
  EXPECT_NE(other.Key().value(), *k1);
  // No temporary files are left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  // One key file for "prod" and one for "dev"; a leftover temporary file would make it three.
  EXPECT_EQ(files, 2u);

  EXPECT_FALSE(FileCredentialKeyProvider("", "prod").Key());
  EXPECT_FALSE(FileCredentialKeyProvider("relative", "prod").Key());
}

TEST(FileCredentialKeyTest, ADamagedKeyFileIsKeptAsideAndANewKeyStarts) {
  TempDir tmp;
  // Serves to name the key file; the key itself is asked of a second provider, after the file has
  // been spoiled.
  FileCredentialKeyProvider p(tmp.path().string(), "prod");
  std::ofstream(p.path(), std::ios::binary) << "short";
  auto key = FileCredentialKeyProvider(tmp.path().string(), "prod").Key();
  ASSERT_TRUE(key);
  EXPECT_TRUE(fs::exists(p.path() + ".damaged"));
  EXPECT_EQ(fs::file_size(p.path()), 32u);
}

class ProtectedKvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::SetEnvTypeSource([] { return 2; });
    ASSERT_EQ(kvstore::GenSharedKvStore((tmp_.path() / "_kvst_").string()), nullptr);
    SetKeyProvider(std::make_shared<FileCredentialKeyProvider>(tmp_.path().string(), "prod"));
  }
  void TearDown() override {
    // tmp_ is destroyed after TearDown, so the store is closed before its folder is removed.
    kvstore::CloseCurrent();
    SetKeyProvider(nullptr);
    kv::SetEnvTypeSource(nullptr);
  }
  TempDir tmp_;
};

TEST_F(ProtectedKvTest, WritesProtectedReadsLegacyClearAndRefusesWithoutAKey) {
  ASSERT_EQ(PutProtected("clientlogsts", "sts_credential", R"({"secret":"s3"})"), nullptr);
  // Reads through the plain layer to see the bytes as stored, before any opening.
  auto raw = kv::GetBytes("clientlogsts", "sts_credential");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(IsProtected(*raw));
  EXPECT_EQ(GetProtected("clientlogsts", "sts_credential").value_or(""), R"({"secret":"s3"})");

  // Plain writes put unsealed text in place: a clear JSON array still reads, while text that is
  // neither sealed nor clear JSON is refused.
  ASSERT_EQ(kv::PutBytes("clientlogsts", "old", R"(["clear"])"), nullptr);
  EXPECT_EQ(GetProtected("clientlogsts", "old").value_or(""), R"(["clear"])");
  ASSERT_EQ(kv::PutBytes("clientlogsts", "odd", "neither"), nullptr);
  EXPECT_FALSE(GetProtected("clientlogsts", "odd"));
  EXPECT_TRUE(kv::IsNotFound(GetProtected("clientlogsts", "missing").error()));

  // Without a provider a write must fail and store nothing, not fall back to clear text.
  SetKeyProvider(nullptr);
  EXPECT_NE(PutProtected("clientlogsts", "k", "{}"), nullptr);
  EXPECT_TRUE(kv::IsNotFound(kv::GetBytes("clientlogsts", "k").error()));
  EXPECT_FALSE(GetProtected("clientlogsts", "sts_credential"));
}

}  // namespace
}  // namespace pc::secure
