// A host opens and scrolls folder tabs through the library's exports: the page's answer form and
// the failure rules of page actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "stored_conversation.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

// Supplies SQL seeding, id building and list filtering as static helpers, so the lambdas in the
// tests can use them without capturing the fixture.
class FolderPagesThroughTheLibrary : public SignedInSuite<FolderPagesThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-folders";

 protected:
  static CallResult Call(const std::string& op, const std::string& params) {
    return host->lib().CallAsync(op, params.c_str(), host->Ctx("t-folder").c_str());
  }
  // Runs statements on a second connection to the signed-in account's database.
  static std::string Seed(const std::vector<std::string>& statements) {
    // The result is an error text, which the paging test expects to be empty.
    return ExecOnAccountDatabase(*host, statements);
  }
  // A stored single chat and its entry in "all".
  static std::vector<std::string> SeededChat(const std::string& id, int64_t order) {
    // Values for space_id, conv_id and conv_type, in the column order of the first insert. The id
    // is spliced in unescaped, so it must hold no quote.
    const std::string key = "'main', '" + id + "', 100";
    // The same number goes in as the chat's last_msg_send_time and as its order_key in the folder,
    // so both rows agree on the chat's position.
    return {"INSERT INTO local_conversations_v2 (space_id, conv_id, conv_type, show_name, origin_name, avatar, "
            "hash_share, last_msg_id, last_message, ext_prop, local_draft_text, local_ex, last_msg_send_time, "
            "is_pinned, recv_opt, status) VALUES (" + key + ", 'Chat " + id + "', '', '', '', '', '', '', '', '', " +
                std::to_string(order) + ", 0, 0, 0)",
            "INSERT INTO local_folder_visible_conv (space_id, folder_id, conv_id, conv_type, is_pinned, order_key, "
            "calc_unread_count, recv_opt) VALUES ('main', 'all', '" + id + "', 100, 0, " + std::to_string(order) +
                ", 0, 0)"};
  }
  // Keeps the list's order and drops ids without the seeded prefix, so other chats of the account
  // don't disturb the page comparisons.
  static std::vector<std::string> ChatIds(const json& list) {
    std::vector<std::string> ids;
    for (const auto& item : list)
      if (item.value("convId", "").starts_with("seeded-")) ids.push_back(item.value("convId", ""));
    return ids;
  }
  // Pads to two digits, so 7 gives "seeded-07"; ids have equal length up to 99.
  static std::string Seeded(int i) { return "seeded-" + std::string(i < 10 ? "0" : "") + std::to_string(i); }
  // The end is excluded: 40 to 45 gives the five ids 40 through 44.
  static std::vector<std::string> SeededRange(int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i < to; ++i) ids.push_back(Seeded(i));
    return ids;
  }
};

// Entries stored by an earlier session make the tab's first page; scrolling below the window sends
// the next stored rows as changed rows of the open tab, each page after the last one sent.
TEST_F(FolderPagesThroughTheLibrary, StoredEntriesPageThroughTheOpenTab) {
  std::vector<std::string> statements;
  // The order falls as i rises, so chat 0 has the highest key, 9000000000000, and chat 44 the
  // lowest, 8999999999956. The expected pages can then be written as rising index ranges.
  for (int i = 0; i < 45; ++i)
    for (auto& sql : SeededChat(Seeded(i), 9000000000000 - i)) statements.push_back(std::move(sql));  // above any live chat
  ASSERT_EQ(Seed(statements), "");

  const auto load = Call("FolderConvListPageLoad", json{{"folderId", "all"}, {"spaceId", "main"}}.dump());
  ASSERT_EQ(load.only().code(), 0) << load.only().text;
  // No limit is sent, and the page holds 20 rows. The 45 chats thus split into 0 to 19, 20 to 39
  // and a short last page of 40 to 44.
  EXPECT_EQ(ChatIds(json::parse(load.only().data())["convList"]), SeededRange(0, 20));

  // The anchor is the last chat of the page received before, so the rows wanted next start at
  // anchor + 1.
  auto scrollBelow = [](int anchor) {
    const json conv{{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", Seeded(anchor)}};
    return Call("FolderConvListPageAction",
                json{{"spaceId", "main"}, {"folderId", "all"}, {"actionType", "scroll_older"}, {"convUnique", conv}}
                    .dump());
  };
  // Picks the event by its first seeded id, since other changes of the same tab may arrive as
  // events of the same name. Data that doesn't parse is discarded rather than thrown, and then
  // doesn't match.
  auto changedWith = [](const std::string& first) {
    return host->WaitForEventWhere("OnFolderConvListChanged", [&](const Envelope& e) {
      const json data = json::parse(e.data(), nullptr, false);
      const auto ids = data.is_object() ? ChatIds(data["convList"]) : std::vector<std::string>{};
      return data.is_object() && data["folderId"] == "all" && !ids.empty() && ids.front() == first;
    });
  };
  // The answer only shows that the action was accepted; the rows come in a separate event, which
  // has to be waited for.
  ASSERT_EQ(scrollBelow(19).only().code(), 0);
  const auto second = changedWith(Seeded(20));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(ChatIds(json::parse(second->data())["convList"]), SeededRange(20, 40));
  // Runs only after the second page has arrived, because chat 39 is the last row of that page.
  ASSERT_EQ(scrollBelow(39).only().code(), 0);
  const auto third = changedWith(Seeded(40));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(ChatIds(json::parse(third->data())["convList"]), SeededRange(40, 45));
}

// The answer names node n1 although the request says "elsewhere", and an empty folder id comes
// back as "all". A limit of 0 is accepted, while a limit of the wrong JSON type must fail.
TEST_F(FolderPagesThroughTheLibrary, PageLoadAnswersTheSelectedNodeAndAList) {
  for (const char* folder : {"", "filter_frd", "filter_unread", "cf_x"}) {
    const auto r = Call("FolderConvListPageLoad",
                        json{{"nodeId", "elsewhere"}, {"folderId", folder}, {"spaceId", "main"}, {"limit", 0}}.dump());
    // The call's result stays in a named variable so that it outlives env, should only() return a
    // reference into it.
    const auto& env = r.only();
    ASSERT_EQ(env.code(), 0) << folder << " " << env.text;
    const json data = json::parse(env.data(), nullptr, false);
    EXPECT_EQ(data["nodeId"], "n1") << folder;
    EXPECT_EQ(data["folderId"], *folder ? folder : "all");
    EXPECT_TRUE(data["convList"].is_array()) << env.text;
  }
  EXPECT_NE(Call("FolderConvListPageLoad", R"({"limit":"many"})").only().code(), 0);
}

// Covers both outcomes in one table: a blank action passes, and "action" works in place of
// "actionType" even without a folderId. An unknown action, an anchor without its conversation and
// a missing space each give 50110.
TEST_F(FolderPagesThroughTheLibrary, PageActionsAnswerOkOrTheirError) {
  const json conv{{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", "peer-1"}};
  // The name serves only to tell the cases apart in failure messages.
  struct Case {
    const char* name;
    json params;
    int64_t code;
  } cases[] = {
      {"enter", {{"spaceId", "main"}, {"folderId", "all"}, {"actionType", "enter"}}, 0},
      {"blank action", {{"spaceId", "main"}, {"folderId", "all"}, {"actionType", " "}}, 0},
      {"second name", {{"spaceId", "main"}, {"action", "scroll_older"}, {"convUnique", conv}}, 0},
      {"unknown action", {{"spaceId", "main"}, {"actionType", "jump"}, {"convUnique", conv}}, 50110},
      {"anchor without conversation", {{"spaceId", "main"}, {"actionType", "anchor"}}, 50110},
      {"no space", {{"folderId", "all"}, {"actionType", "enter"}}, 50110},
  };
  for (const auto& c : cases) {
    const auto r = Call("FolderConvListPageAction", c.params.dump());
    const auto& env = r.only();
    EXPECT_EQ(env.code(), c.code) << c.name << " " << env.text;
    // The body is compared only on success, where it must be exactly {"ok": true}; refused cases
    // are judged by their code alone.
    if (c.code == 0) {
      EXPECT_EQ(json::parse(env.data(), nullptr, false), json({{"ok", true}})) << c.name;
    }
  }
  // A number where the action's text belongs must fail with some code other than 50101; the exact
  // code is left open.
  const auto badCall = Call("FolderConvListPageAction", R"({"spaceId":"main","actionType":5})");
  const auto& bad = badCall.only();
  EXPECT_NE(bad.code(), 0);
  EXPECT_NE(bad.code(), 50101);
}

}  // namespace
}  // namespace pc::hostsim
