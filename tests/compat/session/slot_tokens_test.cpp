/*
 * Checks how the access and refresh tokens of one account on one node are saved, loaded and
 * deleted as a protected value. The tests drop to the raw key-value calls where the stored form
 * matters: older clear text, altered bytes, or a value under another slot's key. The fixture
 * installs the key provider that protection needs, so the test of its absence removes it first.
 */
#include <gtest/gtest.h>

#include "compat/kv/kv.h"
#include "compat/session/slot_tokens.h"
#include "session_fixture.h"

namespace pc::session {
namespace {

using testing::SessionTest;

TEST_F(SessionTest, BlankSlotIdentifiersAreRefusedOrIgnored) {
  const std::pair<const char*, const char*> blanks[] = {{"", "a"}, {"n", ""}, {"  ", "a"}, {"n", "\t"}};
  for (const auto& [node, account] : blanks) {
    SCOPED_TRACE(std::string(node) + "|" + account);
    EXPECT_EQ(errs::Text(SaveSlotTokens(node, account, "at", "rt")), "empty slot token key");
    EXPECT_EQ(errs::Text(LoadSlotTokens(node, account).error()), "empty slot token key");
    // Delete treats a blank identifier as nothing to do, where save and load report an error.
    EXPECT_EQ(DeleteSlotTokens(node, account), nullptr);
  }
}

TEST_F(SessionTest, TokensAreStoredTrimmedUnderTheTrimmedSlotKey) {
  ASSERT_EQ(SaveSlotTokens(" n1 ", " a1 ", "  at  ", ""), nullptr);
  auto tokens = LoadSlotTokens("n1", "a1");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->AccessToken, "at");
  EXPECT_EQ(tokens->RefreshToken, "");
  EXPECT_TRUE(tokens->HasAccessToken());
  // An empty refresh token may be saved, but a complete pair needs both.
  EXPECT_FALSE(tokens->Complete());

  ASSERT_EQ(DeleteSlotTokens("n1 ", " a1"), nullptr);
  auto gone = LoadSlotTokens("n1", "a1");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(kv::IsNotFound(gone.error()));
}

TEST_F(SessionTest, ClearTokensWrittenBeforeProtectionAreReadAndProtectedAtTheNextWrite) {
  // Writing under the literal key also pins its layout: token, node and account joined by
  // underscores.
  ASSERT_EQ(kv::PutBytes("", "token_n_a", R"({"accessToken":"old-at","refreshToken":"old-rt"})"), nullptr);
  auto tokens = LoadSlotTokens("n", "a");
  ASSERT_TRUE(tokens) << errs::Text(tokens.error());
  EXPECT_EQ(tokens->AccessToken, "old-at");

  ASSERT_EQ(SaveSlotTokens("n", "a", "new-at", "new-rt"), nullptr);
  auto raw = kv::GetBytes("", "token_n_a");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->starts_with("pv1:"));
  EXPECT_EQ(raw->find("new-at"), std::string::npos);
  EXPECT_EQ(LoadSlotTokens("n", "a")->RefreshToken, "new-rt");
}

TEST_F(SessionTest, WithoutAKeyProviderNoSecretIsWritten) {
  secure::SetKeyProvider(nullptr);
  // Without a key the save fails and does not fall back to clear text.
  EXPECT_NE(SaveSlotTokens("n", "a", "at", "rt"), nullptr);
  EXPECT_TRUE(kv::IsNotFound(kv::GetBytes("", "token_n_a").error()));
}

TEST_F(SessionTest, DamagedProtectedTokensFailWithoutQuotingThem) {
  ASSERT_EQ(SaveSlotTokens("n", "a", "secret-at", "secret-rt"), nullptr);
  auto raw = kv::GetBytes("", "token_n_a");
  ASSERT_TRUE(raw);
  std::string tampered = *raw;
  // Choosing between A and B makes sure the character changes, whichever was there. Index 10 lies
  // past the four characters of the pv1: prefix.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';  // inside the nonce
  ASSERT_EQ(kv::PutBytes("", "token_n_a", tampered), nullptr);
  auto tokens = LoadSlotTokens("n", "a");
  ASSERT_FALSE(tokens);
  // Both tokens begin with the same word, so one search covers them both.
  EXPECT_EQ(errs::Text(tokens.error()).find("secret"), std::string::npos);

  // A value moved to another slot's key does not open there.
  ASSERT_EQ(kv::PutBytes("", "token_n_b", *raw), nullptr);
  EXPECT_FALSE(LoadSlotTokens("n", "b"));

  // Clear text that is not JSON is reported without its content.
  ASSERT_EQ(kv::PutBytes("", "token_n_c", "{secret-at"), nullptr);
  auto bad = LoadSlotTokens("n", "c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(errs::Text(bad.error()).find("secret"), std::string::npos) << errs::Text(bad.error());
}

}  // namespace
}  // namespace pc::session
