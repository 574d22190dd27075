/*
 * Checks AES-CBC encryption with PKCS#7 padding by round trips over the three key sizes, one known
 * answer, and the exact error texts. Encrypt cannot produce bad padding itself, so
 * CipherOfRawBlock makes ciphertexts whose decrypted block ends in bytes the test chose.
 */
#include <gtest/gtest.h>

#include "vycrypto/aescbc/aescbc.h"

namespace pc::aescbc {
namespace {

const std::string kKey16(16, 'k');
const std::string kIv(16, 'i');

// Encrypts a chosen last block so that decryption yields exactly `plainBlock`.
std::string CipherOfRawBlock(const std::string& plainBlock) {
  // Encrypting plainBlock + padding gives C1 || C2; C1 decrypts back to plainBlock unpadded.
  auto c = Encrypt(plainBlock, kKey16, kIv);
  EXPECT_TRUE(c);
  // Dropping the second block drops the real padding, so Decrypt takes the end of plainBlock as
  // padding.
  return c->substr(0, 16);
}

TEST(AesCbcTest, RoundTripsAndAlwaysPads) {
  // Padding adds 1 to 16 bytes: 15 grows to 16, but 16 already fills a block and gains a whole
  // one, giving 32.
  const std::pair<size_t, size_t> sizes[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
  for (const std::string& key : {std::string(16, 'a'), std::string(24, 'b'), std::string(32, 'c')}) {
    for (const auto& [in, out] : sizes) {
      std::string plain(in, '\x42');
      auto c = Encrypt(plain, key, kIv);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->size(), out) << key.size() << "/" << in;
      EXPECT_EQ(Decrypt(*c, key, kIv).value_or("<err>"), plain);
    }
  }
  // Known answer: AES-128-CBC of "" with zero key and IV is one block of padding.
  auto c = Encrypt("", std::string(16, '\0'), std::string(16, '\0'));
  ASSERT_TRUE(c);
  static const unsigned char kWant[] = {0x01, 0x43, 0xdb, 0x63, 0xee, 0x66, 0xb0, 0xcd,
                                        0xff, 0x9f, 0x69, 0x91, 0x76, 0x80, 0x15, 0x1e};
  EXPECT_EQ(*c, std::string(reinterpret_cast<const char*>(kWant), 16));
}

TEST(AesCbcTest, ReportsErrorsWithTheirTextsKeyAndIvFirst) {
  struct Case {
    std::string cipher, key, iv, want;
  };
  // Rows with several bad arguments fix the order of the checks: key, then IV, then ciphertext. An
  // empty ciphertext is refused as well, although zero is a multiple of 16, since even empty input
  // encrypts to one block.
  const Case cases[] = {
      {"", std::string(20, 'k'), kIv, "invalid key length 20, want 16, 24 or 32"},
      {std::string(15, 'x'), std::string(20, 'k'), "short", "invalid key length 20, want 16, 24 or 32"},
      {std::string(15, 'x'), kKey16, "short", "invalid iv length 5, want 16"},
      {std::string(15, 'x'), kKey16, kIv, "ciphertext length is not a multiple of block size"},
      {"", kKey16, kIv, "ciphertext length is not a multiple of block size"},
  };
  for (const auto& c : cases) {
    auto r = Decrypt(c.cipher, c.key, c.iv);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(errs::Text(r.error()), c.want);
  }
  EXPECT_EQ(errs::Text(Encrypt("x", std::string(20, 'k'), kIv).error()), "invalid key length 20, want 16, 24 or 32");
  EXPECT_EQ(errs::Text(Encrypt("x", kKey16, std::string(17, 'i')).error()), "invalid iv length 17, want 16");
}

TEST(AesCbcTest, RejectsBadPadding) {
  std::string threeBad(16, 'x');
  // The last byte claims three padding bytes, but the first of those three is 1.
  threeBad[13] = 1;
  threeBad[14] = 3;
  threeBad[15] = 3;
  // The first two blocks claim 0 and 17 padding bytes, just outside the valid 1 to 16.
  for (const std::string& block : {std::string(15, 'x') + '\0', std::string(15, 'x') + '\x11', threeBad}) {
    auto r = Decrypt(CipherOfRawBlock(block), kKey16, kIv);
    ASSERT_FALSE(r);
    EXPECT_EQ(errs::Text(r.error()), "invalid pkcs7 padding");
  }
  std::string ok(13, 'x');
  ok += "\x03\x03\x03";
  EXPECT_EQ(Decrypt(CipherOfRawBlock(ok), kKey16, kIv).value_or("<err>"), std::string(13, 'x'));
}

}  // namespace
}  // namespace pc::aescbc
