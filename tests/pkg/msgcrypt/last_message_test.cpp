/*
 * Checks DecryptLastMessageJSON, which takes the JSON text of a message and returns it with its
 * content decrypted. Text that does not look like an encrypted message comes back trimmed but
 * otherwise unchanged; a failed decryption yields empty content and crypt 0, not an error. The
 * fixture installs a process-wide secret source, and Encrypted builds matching ciphertext, so the
 * ids in the JSON must resolve to sender a, receiver b and client id cid.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/msgcrypt/msgcrypt.h"

namespace pc::msgcrypt {
namespace {

using protocol::sdkws::MsgData;

class LastMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMsgSecretSource([] { return std::string("deployment-secret"); }); }
  void TearDown() override { SetMsgSecretSource(nullptr); }

  // The Base64 content of `plain` encrypted for a single chat a→b with client id "cid".
  static std::string Encrypted(const std::string& plain, int32_t type = 100, const std::string& share = "") {
    // An empty `share` means the configured secret is used. The group id plays no part in the key
    // of a type 100 chat, which is why the JSON in these tests can omit it.
    MsgData m;
    m.SendID = "a";
    m.RecvID = "b";
    m.GroupID = "g";
    m.ClientMsgID = "cid";
    m.SessionType = type;
    m.Content = plain;
    EXPECT_EQ(EncryptMsgData(&m, share), nullptr);
    return *m.Content;
  }
};

TEST_F(LastMessageTest, TextsThatAreNotEncryptedMessagesComeBackTrimmed) {
  // Genuine ciphertext makes the msgKind case meaningful: it could be decrypted, yet it must stay
  // as it is because the message is a command.
  const std::string cipher = Encrypted("{}");
  struct Case {
    std::string in;
    std::string want;
  };
  // Only whitespace around the whole text is trimmed. Blanks inside a content value, as in "  ",
  // are preserved.
  const Case cases[] = {
      {"   ", ""},
      {"  not json ", "not json"},
      {" [1,2] ", "[1,2]"},
      {R"( {"sessionType":100} )", R"({"sessionType":100})"},                    // no content
      {R"({"content":5,"sessionType":100})", R"({"content":5,"sessionType":100})"},  // not a string
      {R"({"content":"  ","sessionType":100})", R"({"content":"  ","sessionType":100})"},
      // crypt 0 (or absent) and plain-looking: command, system message, other session, JSON content
      {R"({"content":")" + cipher + R"(","sessionType":100,"msgKind":1,"clientMsgID":"cid","sendID":"a","recvID":"b"})",
       R"({"content":")" + cipher + R"(","sessionType":100,"msgKind":1,"clientMsgID":"cid","sendID":"a","recvID":"b"})"},
      {R"({"content":"x","sessionType":100,"msgFrom":200})", R"({"content":"x","sessionType":100,"msgFrom":200})"},
      {R"({"content":"x","sessionType":201})", R"({"content":"x","sessionType":201})"},
      {R"({"content":"x","sessionType":"100"})", R"({"content":"x","sessionType":"100"})"},  // string reads 0
      {R"({"content":" {\"text\":\"hi\"}","sessionType":100})", R"({"content":" {\"text\":\"hi\"}","sessionType":100})"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecryptLastMessageJSON(c.in, ""), c.want) << c.in;
}

TEST_F(LastMessageTest, DecryptsContentKeepsOtherKeysAndExactIntegers) {
  // There is no crypt key in this input, so the ciphertext has to be recognised by its content.
  // The session type 100.7 is read as 100.
  const std::string plain = R"({"text":"hello <you>"})";
  const std::string in = R"(  {"uiSeq":9007199254740993,"tSeq":18446744073709551615,"sendID":"a","recvID":"b",)"
                         R"("clientMsgID":"cid","sessionType":100.7,"content":")" +
                         Encrypted(plain) + R"(","ratio":0.5,"textElem":{"text":"t"}} )";
  const std::string out = DecryptLastMessageJSON(in, "");
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["content"], plain);
  EXPECT_EQ(j["crypt"], 0);
  // This is 2^53 + 1, which a double would round to 9007199254740992, so it shows that integers
  // never pass through floating point. The next value is the largest uint64_t and would not fit a
  // signed integer.
  EXPECT_EQ(j["uiSeq"].get<int64_t>(), 9007199254740993);
  EXPECT_EQ(j["tSeq"].get<uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(j["ratio"], 0.5);
  EXPECT_EQ(j["textElem"]["text"], "t");
  EXPECT_NE(out.find("9007199254740993"), std::string::npos) << out;
  // Keys in byte order.
  EXPECT_EQ(out.rfind(R"({"clientMsgID":"cid","content":)", 0), 0u) << out;
}

TEST_F(LastMessageTest, IdentifierKeysPreferTheLowerCaseIdFormWhenItIsNotBlank) {
  const std::string cipher = Encrypted("ok");
  // Decryption works only if the ids resolve to cid, a and b: the blank clientMsgId gives way to
  // clientMsgID, which is trimmed, while sendId "a" wins over sendID "zzz". The numeric groupId
  // must do no harm.
  const std::string in = R"({"clientMsgId":"  ","clientMsgID":" cid ","sendId":"a","sendID":"zzz","recvID":"b",)"
                         R"("groupId":7,"sessionType":100,"crypt":1,"content":")" +
                         cipher + R"("})";
  EXPECT_EQ(nlohmann::json::parse(DecryptLastMessageJSON(in, ""))["content"], "ok");
}

TEST_F(LastMessageTest, OverrideSelectsTheHashShare) {
  const std::string in = R"({"clientMsgID":"cid","sendID":"a","recvID":"b","sessionType":100,"content":")" +
                         Encrypted("shared", 100, "hs") + R"("})";
  // The share is trimmed before use, so " hs " equals the "hs" used for encryption. Without it the
  // configured secret gives the wrong key and the content ends up empty.
  EXPECT_EQ(nlohmann::json::parse(DecryptLastMessageJSON(in, " hs "))["content"], "shared");
  EXPECT_EQ(nlohmann::json::parse(DecryptLastMessageJSON(in, ""))["content"], "");
}

TEST_F(LastMessageTest, FailuresEmptyTheContentAndClearCrypt) {
  const std::string cipher = Encrypted("x");
  const std::string ids = R"("clientMsgID":"cid","sendID":"a","recvID":"b","keep":"me",)";
  // An explicit crypt 1 rules out treating the content as plain text: JSON content came back
  // untouched without the flag, but here it counts as a failed decryption and is emptied.
  const std::string cases[] = {
      "{" + ids + R"("sessionType":100,"crypt":1,"content":"{\"text\":\"hi\"}"})",  // crypt 1 but not Base64
      "{" + ids + R"("sessionType":100,"crypt":2,"content":")" + cipher + R"("})",
      "{" + ids + R"("sessionType":201,"crypt":1,"content":")" + cipher + R"("})",
      "{" + ids + R"("sessionType":100,"content":"AAAAAAAAAAAAAAAAAAAAAA=="})",       // wrong key
      R"({"sessionType":100,"crypt":1,"content":")" + cipher + R"("})",              // no client id
  };
  for (const auto& in : cases) {
    const auto j = nlohmann::json::parse(DecryptLastMessageJSON(in, ""));
    EXPECT_EQ(j["content"], "") << in;
    EXPECT_EQ(j["crypt"], 0) << in;
    // The last case carries no "keep" key, so the check for surviving keys applies only to the
    // others.
    if (in.find("keep") != std::string::npos) {
      EXPECT_EQ(j["keep"], "me") << in;
    }
  }
}

}  // namespace
}  // namespace pc::msgcrypt
