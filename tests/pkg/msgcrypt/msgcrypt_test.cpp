/*
 * Checks message encryption against results computed separately with the openssl tool, along with
 * its error texts and the Base64 rules beneath it. EncryptMsgData and DecryptMsgData change a
 * message in place: content becomes Base64 ciphertext with crypt 1, then plain text with crypt 0,
 * and a failure leaves both as they were. The key comes from the secret, the conversation's ids
 * and the session type, and the IV from the secret and the client message id. The secret source is
 * process-wide, so the tests that set it also clear it.
 */
#include "pkg/msgcrypt/msgcrypt.h"

#include <gtest/gtest.h>

#include "openssl_cli.h"
#include "tools/base64/base64.h"

namespace pc::msgcrypt {
namespace {

using protocol::sdkws::MsgData;

// The content text's Base64 as the message code reads it: standard alphabet, wrapped lines accepted.
std::string StdBase64Encode(std::string_view bytes) { return base64::Encode(bytes); }
std::expected<std::string, errs::Error> StdBase64Decode(std::string_view text) {
  return base64::Decode(text, {.skip_line_breaks = true});
}

// Used as literal text: the derivation inputs start with these very characters, not with bytes
// decoded from them.
constexpr const char* kSecret = "c2MwhqP7OLGlP9VbxI9qQYZqVNUeu0DlzcZ1ORCjOoA=";

class MsgCryptTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMsgSecretSource([] { return std::string(kSecret); }); }
  void TearDown() override { SetMsgSecretSource(nullptr); }

  // Crypt is not set here and starts at 0, so a test that decrypts a handmade message must set it
  // to 1 first.
  static MsgData Msg(std::string send, std::string recv, std::string group, std::string cmid, int32_t type,
                     std::string content) {
    MsgData m;
    m.SendID = std::move(send);
    m.RecvID = std::move(recv);
    m.GroupID = std::move(group);
    m.ClientMsgID = std::move(cmid);
    m.SessionType = type;
    m.Content = std::move(content);
    return m;
  }

  // The expected Base64 content, computed through the openssl tool from the derivation inputs.
  std::string Expected(const std::string& keyInput, const std::string& ivInput, const std::string& plain) {
    // SHA-256 gives the 32 bytes an AES-256 key needs, and MD5 gives the 16 bytes of a CBC IV. For
    // a chat between alice and bob the key input is the secret followed by "|alice|bob|100".
    const std::string key = cli_.Sha256(keyInput);
    const std::string iv = cli_.Md5(ivInput);
    return cli_.Base64(cli_.Aes256Cbc(plain, key, iv));
  }

  testcli::OpensslCli cli_;
};

TEST_F(MsgCryptTest, EncryptionMatchesIndependentVectors) {
  const std::string s = kSecret;
  const std::string plain = R"({"text":"hi there"})";
  struct Case {
    const char* name;
    MsgData msg;
    std::string override;
    std::string keyInput;
    std::string ivInput;
  };
  // The two ids are sorted, so zed writing to amy gives "amy|zed". A memo uses the word "memos" as
  // the second id, which sorts after "me" but before "zz". A group contributes one trimmed id,
  // taken from the receiver when the group id is blank.
  Case cases[] = {
      {"single chat", Msg("alice", "bob", "", "cmid-1", 100, plain), "", s + "|alice|bob|100", s + "|cmid-1"},
      {"single chat, peer sorts first", Msg("zed", "amy", "", "cmid-2", 100, plain), "", s + "|amy|zed|100",
       s + "|cmid-2"},
      {"group by group id", Msg("alice", "x", " g1 ", " cmid-3 ", 101, plain), "", s + "|g1|101", s + "|cmid-3"},
      {"group falls back to receiver", Msg("alice", " g2 ", "  ", "cmid-4", 101, plain), "", s + "|g2|101",
       s + "|cmid-4"},
      {"memo", Msg("me", "anyone", "", "cmid-5", 200, plain), "", s + "|me|memos|200", s + "|cmid-5"},
      {"memo, sender sorts last", Msg("zz", "", "", "cmid-6", 200, plain), "", s + "|memos|zz|200", s + "|cmid-6"},
      {"hash share override", Msg("alice", "bob", "", "cmid-7", 100, plain), "  share  ", "share|alice|bob|100",
       "share|cmid-7"},
      {"empty content", Msg("alice", "bob", "", "cmid-8", 100, ""), "", s + "|alice|bob|100", s + "|cmid-8"},
  };
  for (auto& c : cases) {
    // Encryption overwrites the content in place, so the plain text is copied first for both later
    // comparisons.
    const std::string content = *c.msg.Content;
    ASSERT_EQ(EncryptMsgData(&c.msg, c.override), nullptr) << c.name;
    EXPECT_EQ(c.msg.Crypt, 1) << c.name;
    EXPECT_EQ(*c.msg.Content, Expected(c.keyInput, c.ivInput, content)) << c.name;
    ASSERT_EQ(DecryptMsgData(&c.msg, c.override), nullptr) << c.name;
    EXPECT_EQ(c.msg.Crypt, 0) << c.name;
    EXPECT_EQ(*c.msg.Content, content) << c.name;
  }
}

TEST_F(MsgCryptTest, EmptyContentIsOneBlockOf24Base64Characters) {
  MsgData m = Msg("a", "b", "", "c", 100, "");
  ASSERT_EQ(EncryptMsgData(&m, ""), nullptr);
  // Padding always adds at least one byte, so empty text becomes a full block of 16 bytes. Base64
  // turns 16 bytes into 6 groups of 4 characters, which is 24.
  EXPECT_EQ(m.Content->size(), 24u);
}

TEST_F(MsgCryptTest, BothEndsOfASingleChatShareTheKeyButNotTheIv) {
  MsgData sent = Msg("alice", "bob", "", "id-1", 100, "payload");
  MsgData swapped = Msg("bob", "alice", "", "id-1", 100, "payload");
  MsgData otherId = Msg("alice", "bob", "", "id-2", 100, "payload");
  ASSERT_EQ(EncryptMsgData(&sent, ""), nullptr);
  ASSERT_EQ(EncryptMsgData(&swapped, ""), nullptr);
  ASSERT_EQ(EncryptMsgData(&otherId, ""), nullptr);
  // Sorted ids give both directions the same key, and the equal client id gives the same IV, so
  // the ciphertexts are identical. Changing the client id alone changes the IV and with it the
  // result.
  EXPECT_EQ(*sent.Content, *swapped.Content);
  EXPECT_NE(*sent.Content, *otherId.Content);
}

TEST_F(MsgCryptTest, MemoKeyIgnoresReceiver) {
  // Both messages carry the same client id, so their IVs agree and a difference could come only
  // from the key.
  MsgData a = Msg("me", "x", "", "id", 200, "memo");
  MsgData b = Msg("me", "y", "", "id", 200, "memo");
  ASSERT_EQ(EncryptMsgData(&a, ""), nullptr);
  ASSERT_EQ(EncryptMsgData(&b, ""), nullptr);
  EXPECT_EQ(*a.Content, *b.Content);
}

TEST_F(MsgCryptTest, ArgumentErrorsKeepTheirTextsAndChangeNothing) {
  struct Case {
    const char* name;
    MsgData msg;
    std::string want;
  };
  Case cases[] = {
      {"notification", Msg("a", "b", "", "id", 201, "x"), "unsupported sessionType 201"},
      {"announcement", Msg("a", "b", "", "id", 202, "x"), "unsupported sessionType 202"},
      {"self command", Msg("a", "b", "", "id", 999, "x"), "unsupported sessionType 999"},
      {"blank client id", Msg("a", "b", "", "  ", 100, "x"), "clientMsgId empty"},
      {"group without ids", Msg("a", " ", " ", "id", 101, "x"), "group convId empty"},
  };
  for (auto& c : cases) {
    MsgData enc = c.msg;
    EXPECT_EQ(errs::Text(EncryptMsgData(&enc, "")), c.want) << c.name;
    EXPECT_EQ(enc.Crypt, 0) << c.name;
    EXPECT_EQ(*enc.Content, "x") << c.name;

    MsgData dec = c.msg;
    // Crypt must be 1 here, because with 0 DecryptMsgData returns success without looking at the
    // arguments. The content is well-formed Base64, so the argument error is the one reported.
    dec.Crypt = 1;
    dec.Content = "AAAAAAAAAAAAAAAAAAAAAA==";
    EXPECT_EQ(errs::Text(DecryptMsgData(&dec, "")), c.want) << c.name;
    EXPECT_EQ(dec.Crypt, 1) << c.name;
  }
  // Encrypting a null message is an error, whereas decrypting one counts as nothing to do.
  EXPECT_EQ(errs::Text(EncryptMsgData(nullptr, "")), "msg nil");
}

TEST_F(MsgCryptTest, BlankSecretIsRefusedRatherThanUsed) {
  SetMsgSecretSource([] { return std::string("   "); });
  MsgData m = Msg("a", "b", "", "id", 100, "x");
  EXPECT_EQ(errs::Text(EncryptMsgData(&m, "")), "msgSecret empty");
  // A blank override falls back to the configured secret, which is blank as well, so the call is
  // refused instead of deriving a key from spaces.
  EXPECT_EQ(errs::Text(EncryptMsgData(&m, " \t ")), "msgSecret empty");
  // Having no source at all gives the same error as a source that returns only blanks.
  SetMsgSecretSource(nullptr);
  EXPECT_EQ(errs::Text(EncryptMsgData(&m, "")), "msgSecret empty");
  // A hash share still works without a configured secret.
  EXPECT_EQ(EncryptMsgData(&m, "share"), nullptr);
}

TEST_F(MsgCryptTest, DecryptionFailuresLeaveTheMessageAsItWas) {
  MsgData plain = Msg("a", "b", "", "id", 100, "x");
  EXPECT_EQ(DecryptMsgData(&plain, ""), nullptr);  // crypt 0: nothing to do
  EXPECT_EQ(*plain.Content, "x");
  EXPECT_EQ(DecryptMsgData(nullptr, ""), nullptr);

  MsgData crypt2 = plain;
  // Only 0 and 1 are known values; anything else is refused before the content is touched.
  crypt2.Crypt = 2;
  EXPECT_EQ(errs::Text(DecryptMsgData(&crypt2, "")), "unsupported crypt 2");
  EXPECT_EQ(crypt2.Crypt, 2);
  EXPECT_EQ(*crypt2.Content, "x");

  MsgData badB64 = plain;
  badB64.Crypt = 1;
  // The dollar sign is outside the alphabet and sits at index 2, which is the position the error
  // reports.
  badB64.Content = "ab$d";
  EXPECT_EQ(errs::Text(DecryptMsgData(&badB64, "")), "crypt content base64: illegal base64 data at input byte 2");
  EXPECT_EQ(*badB64.Content, "ab$d");
}

TEST_F(MsgCryptTest, WrongKeyAndWrongLengthAreReportedAlike) {
  MsgData other = Msg("a", "b", "", "id", 100, "secret words");
  ASSERT_EQ(EncryptMsgData(&other, "another-share"), nullptr);
  const std::string wire = *other.Content;
  // Decrypting under the configured secret fails its padding check (or, rarely, yields garbage).
  MsgData wrongKey = other;
  const auto padErr = DecryptMsgData(&wrongKey, "");
  // A wrong key leaves a last byte that is as good as random, and the value 1 alone already passes
  // as valid padding, about once in 256 keys. Success is therefore tolerated, and the error is
  // checked only if there is one.
  if (padErr) {
    EXPECT_EQ(padErr, DecryptFailed());
    EXPECT_EQ(*wrongKey.Content, wire);
    EXPECT_EQ(wrongKey.Crypt, 1);
  }

  // CBC ciphertext comes in blocks of 16 bytes, so 15 bytes cannot be valid. Empty ciphertext
  // cannot be either, since even empty text encrypts to one block. Both must give the same error
  // as bad padding, so the caller cannot tell which step failed.
  MsgData shortCipher = Msg("a", "b", "", "id", 100, StdBase64Encode(std::string(15, 'x')));
  shortCipher.Crypt = 1;
  EXPECT_EQ(DecryptMsgData(&shortCipher, ""), DecryptFailed());
  MsgData emptyCipher = Msg("a", "b", "", "id", 100, "");
  emptyCipher.Crypt = 1;
  EXPECT_EQ(DecryptMsgData(&emptyCipher, ""), DecryptFailed());
  EXPECT_EQ(errs::Text(DecryptFailed()), "msg content decrypt failed");
}

TEST_F(MsgCryptTest, NoErrorTextCarriesTheSecret) {
  // Collects one error each from the session type check, the Base64 decoding and the decryption
  // itself, the second with the secret passed as the override.
  std::vector<errs::Error> errors;
  MsgData m = Msg("a", "b", "", "id", 201, "x");
  errors.push_back(EncryptMsgData(&m, ""));
  m = Msg("a", "b", "", "id", 100, "!!!!");
  m.Crypt = 1;
  errors.push_back(DecryptMsgData(&m, kSecret));
  m = Msg("a", "b", "", "id", 100, "AAAAAAAAAAAAAAAAAAAAAA==");
  m.Crypt = 1;
  errors.push_back(DecryptMsgData(&m, ""));
  for (const auto& e : errors) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errs::Text(e).find(kSecret), std::string::npos) << errs::Text(e);
    // Looks for the first four characters of the secret too, so a shortened form of it would also
    // be noticed.
    EXPECT_EQ(errs::Text(e).find("c2Vj"), std::string::npos) << errs::Text(e);
  }
}

TEST(ResolveMsgSecret, TrimmedOverrideElseConfiguredSecret) {
  SetMsgSecretSource([] { return std::string(" configured "); });
  EXPECT_EQ(ResolveMsgSecret("  hs  "), "hs");
  // Only the override is trimmed; the configured secret is returned with its spaces. A blank
  // override counts as none.
  EXPECT_EQ(ResolveMsgSecret("   "), " configured ");
  EXPECT_EQ(ResolveMsgSecret(""), " configured ");
  SetMsgSecretSource(nullptr);
  EXPECT_EQ(ResolveMsgSecret(""), "");
}

TEST(StdBase64, RoundTripsEveryTailLength) {
  testcli::OpensslCli cli;
  std::string data;
  // At the top of each pass `data` holds n bytes, so lengths 0 to 6 cover the remainders 0, 1 and
  // 2 modulo 3, and with them the three padding forms. Byte values from 0xF0 up also exercise
  // characters that are negative where char is signed.
  for (int n = 0; n < 7; ++n) {
    EXPECT_EQ(StdBase64Encode(data), n == 0 ? "" : cli.Base64(data)) << n;
    auto back = StdBase64Decode(StdBase64Encode(data));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, data);
    data += static_cast<char>(0xF0 + n);
  }
}

TEST(StdBase64, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The reported position is the index of the first unacceptable byte: text after complete padding
  // fails at 4. For "QUJ", which stops without padding, it is the input length, 3. The minus sign
  // belongs to the URL-safe alphabet and is refused here.
  const Case cases[] = {
      {"QQ=", "illegal base64 data at input byte 2"},   // padding cut short
      {"Q===", "illegal base64 data at input byte 1"},  // padding too early
      {"QQ==QQ==", "illegal base64 data at input byte 4"},
      {"QUJD\x01", "illegal base64 data at input byte 4"},
      {"QUJ", "illegal base64 data at input byte 3"},
      {"QU-D", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    auto r = StdBase64Decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(errs::Text(r.error()), c.want) << c.text;
  }
  // Both the carriage return and the line feed are skipped: QUJD gives "ABC" and RA== gives "D".
  auto wrapped = StdBase64Decode("QUJD\r\nRA==");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(*wrapped, "ABCD");
}

}  // namespace
}  // namespace pc::msgcrypt
