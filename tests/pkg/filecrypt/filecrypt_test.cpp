/*
 * Checks EncryptPartPrefix and DecryptPartPrefix against bytes that the openssl tool makes from
 * the same secret, provider and key. Only the first 1024 bytes of a part are encrypted; the rest
 * follows as it is. The fixture installs a fixed secret source before each test and clears it
 * afterwards, because the source is set through a free function and would otherwise outlive the
 * test.
 */
#include "pkg/filecrypt/filecrypt.h"

#include <gtest/gtest.h>

#include "../msgcrypt/openssl_cli.h"

namespace pc::filecrypt {
namespace {

constexpr const char* kFileSecret = "ZmiwMO5sOTVtLMNbTrjsZV6yZBRsPSGsXsurIK2nSpA=";

class FileCryptTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFileSecretSource([] { return std::string(kFileSecret); }); }
  void TearDown() override { SetFileSecretSource(nullptr); }

  static std::string Part(size_t n) {
    std::string s(n, '\0');
    // 131 is odd, so the pattern takes 256 bytes to repeat, and a 16-byte block that is moved or
    // swapped shows up.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
  }

  // The wire part through the openssl tool: key SHA-256 and IV MD5 of "secret|provider|key".
  std::string Expected(const std::string& plain, const std::string& input) {
    // A part shorter than 1024 bytes is encrypted whole; substr(m) is then empty, since m equals
    // the size.
    const size_t m = std::min<size_t>(plain.size(), 1024);
    return cli_.Aes256Cbc(plain.substr(0, m), cli_.Sha256(input), cli_.Md5(input)) + plain.substr(m);
  }

  testcli::OpensslCli cli_;
};

TEST_F(FileCryptTest, PartsMatchIndependentVectorsAndDecryptBack) {
  const std::string input = std::string(kFileSecret) + "|oss|chat/2024/a.bin";
  struct Case {
    size_t plainSize;
    size_t wireSize;
  };
  // Padding adds 1 to 16 bytes, so 10 becomes 16 and a full block of 16 becomes 32. For 1030, the
  // first 1024 become 1040 and the 6 plain bytes make 1046.
  const Case cases[] = {{1024, 1040}, {10, 16}, {1030, 1046}, {100, 112}, {16, 32}, {4096, 4112}};
  for (const auto& c : cases) {
    const std::string plain = Part(c.plainSize);
    // The blanks around both names are absent from `input` and from the decrypt call, so the bytes
    // match only if the names are trimmed before the key is derived.
    auto wire = EncryptPartPrefix(plain, " oss ", "chat/2024/a.bin ");
    ASSERT_TRUE(wire) << c.plainSize;
    EXPECT_EQ(wire->size(), c.wireSize) << c.plainSize;
    EXPECT_EQ(*wire, Expected(plain, input)) << c.plainSize;
    auto back = DecryptPartPrefix(*wire, "oss", "chat/2024/a.bin");
    ASSERT_TRUE(back) << c.plainSize;
    EXPECT_EQ(*back, plain) << c.plainSize;
  }
}

TEST_F(FileCryptTest, RefusesEmptyPartsAndBlankNamesBeforeTouchingBytes) {
  struct Case {
    const char* name;
    std::string part;
    std::string provider;
    std::string key;
    std::string want;
  };
  const Case cases[] = {
      {"empty plain", "", "p", "k", "plain part empty"},
      {"blank provider", "data", " ", "k", "providerId empty"},
      {"blank key", "data", "p", "\t", "objectKey empty"},
  };
  for (const auto& c : cases) {
    auto r = EncryptPartPrefix(c.part, c.provider, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(errs::Text(r.error()), c.want) << c.name;
  }
  auto empty = DecryptPartPrefix("", "p", "k");
  ASSERT_FALSE(empty);
  EXPECT_EQ(errs::Text(empty.error()), "wire part empty");
  auto blank = DecryptPartPrefix(std::string(16, 'x'), "p", " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(errs::Text(blank.error()), "objectKey empty");

  // This source replaces the one from SetUp until TearDown. The provider below is blank too, so
  // the error text shows which check comes first.
  SetFileSecretSource([] { return std::string("  "); });
  auto noSecret = EncryptPartPrefix("data", " ", "k");
  ASSERT_FALSE(noSecret);
  EXPECT_EQ(errs::Text(noSecret.error()), "fileSecret empty");  // checked first
}

TEST_F(FileCryptTest, WrongObjectAndCutPartsFailAlike) {
  auto wire = EncryptPartPrefix(Part(1024), "p", "k1");
  ASSERT_TRUE(wire);
  auto other = DecryptPartPrefix(*wire, "p", "k2");
  // A wrong key can by chance leave valid padding, so success is tolerated and only the error is
  // fixed.
  if (!other) {
    EXPECT_EQ(other.error(), DecryptFailed());
  }
  // 1000 is no multiple of the 16-byte block (62 blocks and 8 bytes), so this cut cannot decrypt.
  auto cut = DecryptPartPrefix(wire->substr(0, 1000), "p", "k1");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), DecryptFailed());
  EXPECT_EQ(errs::Text(cut.error()).find(kFileSecret), std::string::npos);
}

TEST_F(FileCryptTest, InputBufferIsNotChanged) {
  const std::string plain = Part(2000);
  const std::string copy = plain;
  ASSERT_TRUE(EncryptPartPrefix(plain, "p", "k"));
  EXPECT_EQ(plain, copy);
}

}  // namespace
}  // namespace pc::filecrypt
