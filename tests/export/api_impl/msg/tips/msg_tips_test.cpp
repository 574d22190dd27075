// Recall sentences and times, notification and announcement texts, and translated templates with
// link ranges in UTF-16 code units.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/msg/tips/i18n_display.h"
#include "export/api_impl/msg/tips/notification_text.h"
#include "export/api_impl/msg/tips/revoke_tips.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::msg_tips {
namespace {

using nlohmann::json;

// Feeds hand-built messages and templates to the display functions and compares the visible text,
// the recall time and the link ranges with worked results. The fixture sets English and overlays
// four keys before a test body runs, so the expected sentences depend on both. A template has its
// placeholders filled, its leftover {view} removed and its ends trimmed, and a link's range has to
// follow the text through these steps. Fill builds the values that go in; Actions flattens the
// ranges that come out.
class MsgTips : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetCurrentLanguage("en-US");
    i18n::ApplyOverlay({{"t_two", "{a} shared {b},{view}"},
                        {"t_view_first", "{view} {a} and {b}"},
                        {"t_late_first", "{b} then {a}"},
                        {"t_label", "Moderator"}});
  }
  void TearDown() override { i18n::ApplyOverlay({}); }

  // Without a url the filling yields no link; with a key, the translation of that key is shown in
  // place of the text.
  static vymodel::I18nAction Fill(std::string name, std::string text, std::string url = "", std::string key = "") {
    vymodel::I18nAction a;
    a.name = std::move(name);
    a.text = std::move(text);
    a.url = std::move(url);
    a.i18nText = std::move(key);
    return a;
  }
  // One [start, end, type, url] row per action, with null where the content has no url, so a
  // single comparison also catches a missing or extra action.
  static json Actions(const DisplayText& d) {
    json out = json::array();
    for (const auto& a : d.actions.items) out.push_back({a.start, a.end, a.type, a.content.contains("url") ? a.content.at("url") : json()});
    return out;
  }
};

TEST_F(MsgTips, RevokeSentenceTable) {
  struct Case {
    const char* name;
    int32_t session;
    int32_t status;
    std::string sender;
    std::string nickname;
    std::string remark;
    std::string text;
    int64_t time;
  };
  // Status 6 is a recall by the sender, status 7 one by someone else, which wins even when the
  // sender is "me". In a group the name is the remark, then the nickname, then the id, with blanks
  // trimmed; a single chat ignores the nickname, as the row with Bob shows.
  const Case cases[] = {
      {"own recall in a group", 101, 6, "me", "", "", "You recalled a message", 900},
      {"the peer of a single chat", 100, 6, "u2", "Bob", "", "The sender recalled a message", 900},
      {"an unknown session type is a single chat", 7, 6, "u2", "", "", "The sender recalled a message", 900},
      {"a member by remark", 101, 6, "u3", "Carl", " Uncle C ", "\"Uncle C\" recalled a message", 900},
      {"a member by nickname", 101, 6, "u3", " Carl ", "", "\"Carl\" recalled a message", 900},
      {"a member by id", 101, 6, "u3", "", "", "\"u3\" recalled a message", 900},
      {"someone else, even of own message", 101, 7, "me", "", "", "The admin recalled a message", 900},
      {"announcements carry no time", 202, 7, "u3", "", "", "This announcement was recalled", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdk_struct::MsgStruct m;
    m.SessionType = c.session;
    m.Status = c.status;
    m.SendID = c.sender;
    m.SenderNickname = c.nickname;
    // Every row stores 900, so the 0 expected for session type 202 comes from the type and not
    // from a missing time.
    m.LocalEx = R"({"revokeTime":900})";
    const std::string remark = c.remark;
    // The lookup knows the sender's id alone: asking it for another id gives an empty remark, and
    // the remark row would then show "Carl".
    auto tips = revokeNotificationTips(&m, "me", [&](std::string_view id) { return id == c.sender ? remark : ""; });
    EXPECT_TRUE(tips.revoked);
    EXPECT_EQ(tips.text, c.text);
    EXPECT_EQ(tips.revokeTime, c.time);
  }
  sdk_struct::MsgStruct sent;
  sent.Status = 2;
  // The empty lookup function has to be enough here, as no name is needed for a message that is
  // not recalled or is null.
  EXPECT_FALSE(revokeNotificationTips(&sent, "me", {}).revoked);
  EXPECT_FALSE(revokeNotificationTips(nullptr, "me", {}).revoked);
}

TEST_F(MsgTips, RevokeTimeTable) {
  EXPECT_EQ(revokeTimeInJSON(R"( {"revokeTime": 1700000000123} )"), 1700000000123);
  // A fraction is cut off, not rounded: 12.9 gives 12. Strings, null, numbers beyond int64_t, a
  // non-object and empty input all give 0.
  EXPECT_EQ(revokeTimeInJSON(R"({"revokeTime": 12.9})"), 12);
  EXPECT_EQ(revokeTimeInJSON(R"({"revokeTime": "12"})"), 0);
  EXPECT_EQ(revokeTimeInJSON(R"({"revokeTime": null})"), 0);
  EXPECT_EQ(revokeTimeInJSON(R"({"revokeTime": 1e300})"), 0);
  EXPECT_EQ(revokeTimeInJSON("[1]"), 0);
  EXPECT_EQ(revokeTimeInJSON(""), 0);
  sdk_struct::MsgStruct m;
  // A zero in LocalEx counts as no time, so Ex answers with 55; once LocalEx holds 66 it wins over
  // Ex.
  m.LocalEx = R"({"revokeTime":0})";
  m.Ex = R"({"revokeTime":55})";
  EXPECT_EQ(revokeTimeFromMsg(m), 55);
  m.LocalEx = R"({"revokeTime":66})";
  EXPECT_EQ(revokeTimeFromMsg(m), 66);
}

TEST_F(MsgTips, TemplateWithTwoPlaceholdersAndALink) {
  // "😀" is one code point and two UTF-16 units: the link after it starts one unit later.
  auto d = resolveI18nDisplay(" t_two ", "plain", {Fill("a", " 😀Ann "), Fill("b", "the file", " https://x/f ")}, {});
  EXPECT_EQ(d.text, "😀Ann shared the file");
  // "😀Ann" takes 2 + 3 = 5 units and " shared " 8, so the link covers 13 to 21. The text is
  // trimmed but the url keeps its blanks, and the template's ",{view}" goes together with its
  // comma.
  EXPECT_EQ(Actions(d), json::parse(R"([[13, 21, 2, " https://x/f "]])"));
}

TEST_F(MsgTips, TemplateFillingRules) {
  // Only the first occurrence is filled; absent placeholders are skipped; no value, no link.
  auto d = applyI18nTemplate("{a}/{a}/{c}", {Fill("a", "x"), Fill("zz", "y", "https://y"), Fill("c", "", "https://c")});
  EXPECT_EQ(d.text, "x/{a}/");
  EXPECT_TRUE(d.actions.empty());
  // A filling's own key is translated.
  EXPECT_EQ(applyI18nTemplate("by {a}", {Fill("a", "raw", "", "t_label")}).text, "by Moderator");
  EXPECT_EQ(applyI18nTemplate("", {Fill("a", "x")}).text, "");
}

TEST_F(MsgTips, LinkRangesFollowTheTextTheyCover) {
  // "{view} " and the blank the trim takes off the front come before the link: it moves left.
  auto d = resolveI18nDisplay("t_view_first", "", {Fill("a", "A"), Fill("b", "Bee", "https://b")}, {});
  EXPECT_EQ(d.text, "A and Bee");
  // Before the cleanup "Bee" stands at 13 to 16; dropping "{view}" and the blank takes 7 units off
  // the front, which leaves 6 to 9.
  EXPECT_EQ(Actions(d), json::parse(R"([[6, 9, 2, "https://b"]])"));
  // A later filling before an earlier link moves that link by the value's growth.
  d = applyI18nTemplate("{b} then {a}", {Fill("a", "Al", "https://a"), Fill("b", "Bobby")});
  EXPECT_EQ(d.text, "Bobby then Al");
  // "Al" is filled first and stands at 9 to 11; "{b}" then grows from 3 units to 5, which moves
  // the link by 2.
  EXPECT_EQ(Actions(d), json::parse(R"([[11, 13, 2, "https://a"]])"));
  // The full-width comma form is removed whole; a link before it keeps its place.
  d = applyI18nTemplate("{a}，{view}", {Fill("a", "x", "https://x")});
  EXPECT_EQ(d.text, "x");
  EXPECT_EQ(Actions(d), json::parse(R"([[0, 1, 2, "https://x"]])"));
  // A comma goes with its placeholder across one blank, but the full-width comma two blanks away
  // from the next placeholder stays.
  EXPECT_EQ(dropUnfilledPlaceholders(" a, {view}b，  {view}{view} "), "ab，");
}

TEST_F(MsgTips, AnUntranslatedKeyShowsThePlainTextWithItsActionsClamped) {
  vymodel::TextAction wide;
  wide.start = -3;
  wide.end = 99;
  vymodel::TextAction empty;
  empty.start = 50;
  empty.end = 60;
  auto d = resolveI18nDisplay("no_such_key", "hello", {Fill("a", "x")}, {wide, empty});
  EXPECT_EQ(d.text, "hello");
  // The range -3 to 99 is cut to the five units of "hello"; 50 to 60 has nothing left inside the
  // text and is dropped. The filling is unused, as there is no template to fill.
  EXPECT_EQ(Actions(d), json::parse("[[0, 5, 0, null]]"));
}

TEST_F(MsgTips, NotificationText) {
  sdk_struct::MsgStruct m;
  m.ContentType = 1201;
  // The detail is dumped to a string first, so inside Content it is JSON within a JSON string and
  // has to be parsed twice.
  const std::string detail = json({{"i18nText", "t_two"}, {"text", "plain"},
                                   {"i18nActions", {{{"name", "a"}, {"text", "A"}}, {{"name", "b"}, {"text", "B"}}}}})
                                 .dump();
  m.NotificationElem = sdk_struct::NotificationElem{" "};
  m.Content = json({{"detail", detail}}).dump();  // a blank element: the content's detail
  EXPECT_EQ(notificationPreview(&m).text, "A shared B");
  m.NotificationElem = sdk_struct::NotificationElem{R"({"text":" plain words "})"};
  EXPECT_EQ(notificationPreview(&m).text, "plain words");
  // The element still holds the words of the step before, so the empty preview is due to the
  // content type alone.
  m.ContentType = 999;
  EXPECT_EQ(notificationPreview(&m).text, "");
  m.ContentType = 1201;
  m.NotificationElem = sdk_struct::NotificationElem{"not json"};
  m.Content.clear();
  EXPECT_EQ(notificationPreview(&m).text, "");
}

TEST_F(MsgTips, AnnouncementTextIsCutAt200CodePoints) {
  const auto make = [](const json& detail) {
    sdk_struct::MsgStruct m;
    m.ContentType = 1519;
    m.NotificationElem = sdk_struct::NotificationElem{detail.dump()};
    return m;
  };
  std::string exact;
  // "é" is one code point but two bytes in UTF-8: a limit counted in bytes would cut this text in
  // half.
  for (int i = 0; i < 200; ++i) exact += "é";
  auto m = make({{"content", exact}, {"contentHasMore", false}});
  auto a = groupAnnouncementPreview(&m);
  EXPECT_EQ(a.text, exact);
  EXPECT_FALSE(a.hasMore);
  // With no contentHasMore in the detail, the cut itself has to set hasMore.
  m = make({{"content", exact + "z"}});
  a = groupAnnouncementPreview(&m);
  EXPECT_EQ(a.text, exact);
  EXPECT_TRUE(a.hasMore);
  // Blank content falls back to the group's notification, trimmed.
  m = make({{"content", "  "}, {"group", {{"notification", " rules "}}}});
  EXPECT_EQ(groupAnnouncementPreview(&m).text, "rules");
  // The sender's flag is kept even though five letters need no cut.
  m = make({{"content", "short"}, {"contentHasMore", true}});
  EXPECT_TRUE(groupAnnouncementPreview(&m).hasMore);
  m.NotificationElem = sdk_struct::NotificationElem{"{bad"};
  EXPECT_EQ(groupAnnouncementPreview(&m).text, "");
}

}  // namespace
}  // namespace pc::api_impl::msg_tips
