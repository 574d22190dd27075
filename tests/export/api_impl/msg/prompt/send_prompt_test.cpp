// The prompt a failed send shows: which failures get one and in which words, the blocked-words
// prompt with its report link, and a stored prompt shown again in the current language.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "export/api_impl/msg/prompt/send_prompt.h"
#include "export/api_impl/msg/prompt/stored_prompt.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_prompt {
namespace {

// The current language is shared by the whole process. It is set before each test because the
// expected words are English, and set back afterwards because some tests switch to Chinese.
class SendPrompt : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetCurrentLanguage("en-US"); }
  void TearDown() override { i18n::SetCurrentLanguage("en-US"); }
};

// Only the conversation fields matter here: they feed the report link, while the other prompts
// depend on code and text alone.
vymodel::Message In(std::string convId, int32_t convType) {
  vymodel::Message m;
  m.msgId = "m1";
  m.convId = std::move(convId);
  m.convType = convType;
  return m;
}

// A text that looks like a language key is trimmed and wins over the code, as with 9999 and
// "err_peer_ban_msg"; otherwise the code picks the key. Some failures get no prompt whatever the
// text: 1501 stays silent even with "err_not_friend". "err_sys" also silences 1302, which would
// have a prompt of its own with an empty text.
TEST_F(SendPrompt, WhichFailuresGetWhichPrompt) {
  const struct {
    int32_t code;
    const char* text;
    const char* key;  // nullptr: no prompt
    const char* shown;
  } cases[] = {
      {9999, "err_peer_ban_msg", "err_peer_ban_msg", "This user is banned. You cannot send messages."},
      {1308, "x y", "err_peer_ban_msg", "This user is banned. You cannot send messages."},
      {1302, "", "err_msg_rejected", "Message sent but rejected"},
      {1303, "peer said no", "err_not_friend", "You are not friends yet"},
      {1307, "", "err_peer_gone_msg", "This user has been deleted. You cannot send messages."},
      {1403, "", "err_grp_muted_all", "Group is silenced"},
      {50103, "err_core_not_ready", "err_core_not_ready", "Service not ready"},
      {50134, " err_file_oversize ", "err_file_oversize", "File size exceeds the 100MB limit"},
      // A key-like text with a blank, or too short, is no key: the code decides.
      {1303, "err_ x", "err_not_friend", "You are not friends yet"},
      {1303, "err", "err_not_friend", "You are not friends yet"},
      {1004, "refused by the node", nullptr, nullptr},
      {1302, "err_sys", nullptr, nullptr},
      {1501, "err_not_friend", nullptr, nullptr},
      {1507, "", nullptr, nullptr},
      {0, "err_not_friend", nullptr, nullptr},
      {200, "err_not_friend", nullptr, nullptr},
      {-1, "err_not_friend", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.text);
    const auto prompt = buildSendFailPrompt(c.code, c.text, In("u2", 100));
    // Presence is asserted first because the lines below read through the optional.
    ASSERT_EQ(prompt.has_value(), c.key != nullptr);
    if (!prompt) continue;
    EXPECT_EQ(prompt->langKey, c.key);
    EXPECT_EQ(prompt->text, c.shown);
    // Of the prompts built here, only the one for blocked words carries an action, and it is
    // tested on its own.
    EXPECT_TRUE(prompt->actions.empty());
  }
  // 1508 is no token error.
  EXPECT_TRUE(canShowSendPrompt(1508, "err_x"));
  // 1501 is refused although the text is key-like, while its neighbour 1508 passes with the same
  // text. The refusal therefore goes by single codes and not by the whole 15xx range.
  EXPECT_FALSE(canShowSendPrompt(1500 + 1, "err_x"));
}

TEST_F(SendPrompt, BlockedWordsLinkToTheReportOfTheConversation) {
  const auto group = buildSendFailPrompt(1, "err_sensitive", In(" g1 ", 101));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->text, "Message contains blocked words Report");
  EXPECT_EQ(group->langKey, "err_sensitive");
  ASSERT_EQ(group->actions.items.size(), 1u);
  const auto& action = group->actions.items[0];
  // "Message contains blocked words " is 31 units long, so the link starts at 31 and ends at 37,
  // one past the last letter of "Report".
  EXPECT_EQ(action.start, 31);
  EXPECT_EQ(action.end, 37);
  EXPECT_EQ(action.type, 2);
  // The blanks around " g1 " are gone in the link, and conversation type 101 becomes targetType 2.
  // Type 100 becomes 1, as the next link shows.
  EXPECT_EQ(action.content.at("url"), "veyra://tool/report/create?targetId=g1&targetName=g1&targetType=2");

  // The id is form-encoded, a blank as "+", "&" as %26 and "=" as %3D. Unencoded, "b&c=d" would
  // end targetId early and add a parameter of its own.
  EXPECT_EQ(reportCreateURL(In("a b&c=d", 100)),
            "veyra://tool/report/create?targetId=a+b%26c%3Dd&targetName=a+b%26c%3Dd&targetType=1");
  // Without a conversation there is nothing to report, and so no action.
  EXPECT_EQ(reportCreateURL(In(" ", 101)), "");
  // The prompt itself is still built; only its link is left out.
  EXPECT_TRUE(buildSensitivePrompt(In("", 100)).actions.empty());

  // In Chinese the link covers the Chinese word.
  i18n::SetCurrentLanguage("zh-CN");
  const auto zh = buildSensitivePrompt(In("g1", 101));
  ASSERT_EQ(zh.actions.items.size(), 1u);
  EXPECT_EQ(zh.text, "消息包含屏蔽词 举报");
  // Seven Chinese characters and a blank come before the link. Positions count UTF-16 units: in
  // UTF-8 bytes the start would be 22, since each of these characters takes three.
  EXPECT_EQ(zh.actions.items[0].start, 8);
  EXPECT_EQ(zh.actions.items[0].end, 10);
}

TEST_F(SendPrompt, TheLinkCoversTheLastOccurrenceInUtf16Units) {
  // The word also stands at 2, right after the emoji, but the link belongs to the last occurrence.
  // The emoji is four bytes in UTF-8 and two units in UTF-16, so a byte offset would give 14
  // instead of 12. Blanks around the word and the address are trimmed.
  const auto actions = encodePromptOpenURLAction("\xF0\x9F\x98\x80Report or Report", " Report ", " https://r ");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].start, 12);  // two units for the emoji, then "Report or "
  EXPECT_EQ(actions[0].end, 18);
  EXPECT_EQ(actions[0].content.at("url"), "https://r");
  // A word that is not in the text, a blank word and a blank address each give no action, rather
  // than one with an empty range or target.
  EXPECT_TRUE(encodePromptOpenURLAction("no word here", "Report", "https://r").empty());
  EXPECT_TRUE(encodePromptOpenURLAction("Report", " ", "https://r").empty());
  EXPECT_TRUE(encodePromptOpenURLAction("Report", "Report", " ").empty());
}

TEST_F(SendPrompt, AStoredPromptIsShownInTheCurrentLanguage) {
  i18n::SetCurrentLanguage("zh-CN");
  const auto stored = buildSendFailPrompt(1303, "", In("u2", 100));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text, "你们还不是好友");
  const auto sensitive = buildSendFailPrompt(1, "err_sensitive", In("g1", 101));
  // Without a langKey there is nothing to translate from, so the stored text is shown as it is.
  vymodel::Prompt keyless;
  keyless.text = "as the node said";

  i18n::SetCurrentLanguage("en-US");
  EXPECT_EQ(refreshPromptForDisplay(stored, In("u2", 100))->text, "You are not friends yet");
  const auto shownSensitive = refreshPromptForDisplay(sensitive, In("g1", 101));
  EXPECT_EQ(shownSensitive->text, "Message contains blocked words Report");
  // The action is rebuilt along with the text. The stored one covered 8 to 10 of the Chinese
  // prompt, which in the English text would fall inside "contains".
  EXPECT_EQ(shownSensitive->actions.items.at(0).start, 31);
  EXPECT_EQ(refreshPromptForDisplay(keyless, In("u2", 100))->text, "as the node said");
  EXPECT_FALSE(refreshPromptForDisplay(std::nullopt, In("u2", 100)));

  // Through the message mapping: the prompt of the record's local extension.
  sdk_struct::MsgStruct rec;
  // The stored text is Chinese and the current language English: the langKey decides what is
  // shown, not the text saved beside it.
  rec.LocalEx = R"({"vyElemType":1,"prompt":{"text":"你们还不是好友","langKey":"err_not_friend"}})";
  vymodel::Message out = In("u2", 100);
  fillPromptFromLocalEx(out, rec);
  ASSERT_TRUE(out.prompt);
  EXPECT_EQ(out.prompt->text, "You are not friends yet");
  vymodel::Message untouched = In("u2", 100);
  // A local extension without a prompt leaves the message without one, instead of giving it an
  // empty prompt.
  rec.LocalEx = R"({"vyElemType":1})";
  fillPromptFromLocalEx(untouched, rec);
  EXPECT_FALSE(untouched.prompt);
}

// Without an instance a prompt is only put on the message; a failure without prompt removes one.
TEST_F(SendPrompt, AttachedToTheMessageAlone) {
  vymodel::Message msg = In("u2", 100);
  attachSendFailPrompt(nullptr, msg, 1303, "");
  ASSERT_TRUE(msg.prompt);
  EXPECT_EQ(msg.prompt->langKey, "err_not_friend");
  // 1501 has no prompt, and the one left by the earlier failure must go, or the message would show
  // a reason that no longer holds.
  attachSendFailPrompt(nullptr, msg, 1501, "token expired");
  EXPECT_FALSE(msg.prompt);
  // Puts a prompt back, so that the clearing below has something to remove.
  attachSendFailPrompt(nullptr, msg, 1303, "");
  clearMessagePrompt(nullptr, "t", msg);
  EXPECT_FALSE(msg.prompt);
}

}  // namespace
}  // namespace pc::api_impl::msg_prompt
