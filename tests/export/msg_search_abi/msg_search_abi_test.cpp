// A host searches what its local store holds through the library's exports: conversations by name
// (remark, nickname, a name that only repeats the id), messages and files across the space, and the
// pages of one conversation; keywords that look like query syntax are only data.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

// Signs one host in to a development node, fills its local store with a fixed set of conversations
// and messages, and queries that store through the library's search calls. SetUpTestSuite seeds
// once for the suite and waits until the store answers as expected; the tests then go through
// Search, which builds the parameters and returns the single answer envelope, and small readers
// turn its JSON into counts, ids or texts. The host and its store are shared, so a test that
// alters the database has to put it back before it ends. Expected counts and list order depend on
// the exact seed, so a change there moves many expectations.
constexpr const char* kSearchAccount = "acc-search";
constexpr const char* kRemarkPeer = "peer-remark";  // shown as a remark; its nickname differs
constexpr const char* kIdNamedPeer = "peer-idname";  // shown under its own account id
constexpr const char* kGroup = "grp-alpha";

class SearchThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    // Leaving early keeps host non-null, so SetUp can show setupError() for each test.
    if (!host->Start().empty()) return;
    // The node has the names before sign-in and before any message, so they are there whenever the
    // library asks for a conversation's detail.
    Detail(100, kRemarkPeer, "Zed Remark", "nickalpha");
    // Show name and id are the same here and the nickname is empty, which gives a conversation
    // that no name search may find.
    Detail(100, kIdNamedPeer, kIdNamedPeer, "");
    Detail(101, kGroup, "Alpha Team", "");
    if (!host->SignIn(kSearchAccount).empty()) return;

    std::vector<devnode::MsgPlan> msgs;
    // Three hits in one conversation, against the single one below, give the two answer shapes of
    // the global search: a bare count of 3, or a count of 1 with its message.
    for (const char* t : {"banana one", "banana two", "banana three"}) msgs.push_back(Text(kRemarkPeer, 100, t));
    msgs.push_back(Text(kIdNamedPeer, 100, "a single banana"));
    // Holds percent, underscore, quote and dashes in a row, so each of them can be searched for as
    // plain text. The next message is the decoy that "fifty%only" would match if percent were a
    // wildcard.
    msgs.push_back(Text(kGroup, 101, "literal 50%_'-- here"));
    msgs.push_back(Text(kGroup, 101, "fifty percent only"));
    msgs.push_back(Text(kGroup, 101, "a back\\slash and \"quote\""));
    // Content type 105 is found as a file under mask 8; the 102 picture and 104 video that follow
    // are found under mask 16.
    msgs.push_back(Media(kRemarkPeer, 105, json{{"fileName", "report.pdf"}, {"fileSize", 10}}));
    msgs.push_back(Media(kRemarkPeer, 102, json{{"sourcePicture", {{"uuid", "p1"}, {"size", 1}, {"width", 1}, {"height", 1}}}}));
    msgs.push_back(Media(kRemarkPeer, 104, json{{"videoSize", 1}, {"duration", 1}, {"snapshotSize", 1},
                                                {"snapshotWidth", 1}, {"snapshotHeight", 1}}));
    // One second apart and an hour old, so the conversation list has one order: the memos written
    // below, the remark peer, the group, the peer named by its id (newest message first).
    const int64_t first = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() - 3'600'000;
    // The index sets the age: the video (9) is the peer's newest at first + 9 s, the group's last
    // text (6) is at + 6 s, and the peer named by its id (3) is at + 3 s.
    for (size_t i = 0; i < msgs.size(); ++i) msgs[i].sendTime = first + static_cast<int64_t>(i) * 1000;
    devnode::PushPlan push;
    push.spaceId = "main";
    push.operationID = "op-search-seed";
    push.msgs = msgs;
    ASSERT_TRUE(host->node().wss().Push(push));
    const json memo{{"msgId", "m-memo"},  {"nodeId", "n1"},   {"convId", "memos"},
                    {"convType", 200},    {"spaceId", "main"}, {"elemType", 1},
                    {"textElem", {{"text", "a note to self"}}}};
    // The memo goes through the library's own send, not the push, so it carries the present time
    // and sorts ahead of the hour-old messages.
    auto sent = host->lib().CallAsync("MsgSend", memo.dump().c_str(), host->Ctx("t-memo").c_str());
    ASSERT_EQ(sent.envelopes.size(), 1u) << sent.returned;
    ASSERT_EQ(sent.only().code(), 0) << sent.only().text;
    // Every message is in the store once the picture page of the peer holds the picture and video.
    const bool seeded = SignedInHost::WaitUntil([] {
      auto r = Search("MsgSearchLocal", InConv(kRemarkPeer, 100, "", 16));
      return r.code() == 0 && Count(r) == 2 &&
             ListedIds(Search("SearchLocalFrdAndGrpConv", {{"keyword", ""}})).size() == 3 &&
             Count(Search("MsgSearchLocal", InConv("memos", 200, "note", 1))) == 1 &&
             Count(Search("MsgSearchLocal", InConv(kGroup, 101, "quote", 1))) == 1;
    });
    ASSERT_TRUE(seeded) << host->LogText().substr(0, 4000);
  }
  // Also runs after a setup that stopped halfway; deleting a null host does nothing.
  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
  }
  // The message tests host again because it is evaluated when the assertion fails, which may be
  // just because host is null.
  void SetUp() override { ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // Files a conversation detail on the node in space "main", the space that Search fills in by
  // default.
  static void Detail(int32_t type, const std::string& id, const std::string& showName, const std::string& nickname) {
    vymodel::ConvVO detail;
    detail.spaceId = "main";
    detail.convType = type;
    detail.convId = id;
    detail.showName = showName;
    detail.nickname = nickname;
    host->node().messaging().details().Set(detail);
  }
  // A single chat is addressed to the signed-in account, so it arrives as a message from the peer;
  // a group message names a member as its sender instead.
  static devnode::MsgPlan Text(const std::string& conv, int32_t type, const std::string& text) {
    devnode::MsgPlan m;
    m.convId = conv;
    m.convType = type;
    if (type == 100) m.recvID = kSearchAccount;
    if (type == 101) m.sendID = "member-1";
    m.content = jsonx::Raw{json{{"text", text}}.dump()};
    return m;
  }
  // Starts from an empty single-chat text and replaces its type and content, so recvID is set the
  // same way as for texts.
  static devnode::MsgPlan Media(const std::string& conv, int32_t contentType, const json& content) {
    devnode::MsgPlan m = Text(conv, 100, "");
    m.contentType = contentType;
    m.content = jsonx::Raw{content.dump()};
    return m;
  }
  // The mask is a sum of bits, as the tests use them: 1 messages, 2 groups, 4 single chats, 8
  // files, 16 pictures and videos. Thus 24 asks for files and media together.
  static json InConv(const std::string& conv, int32_t type, const std::string& keyword, int64_t mask) {
    return {{"nodeId", "n1"}, {"spaceId", "main"}, {"convId", conv}, {"convType", type}, {"keyword", keyword},
            {"bizTypeMask", mask}};
  }
  // Adds spaceId when the caller gave none, so a test of a missing space has to call the library
  // directly. params is taken by value, so the caller's object stays unchanged.
  static Envelope Search(const std::string& name, json params, const std::string& tId = "t-search") {
    if (!params.contains("spaceId")) params["spaceId"] = "main";
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
    // No answer, or more than one, becomes an empty Envelope, which avoids reading front() of an
    // empty vector.
    return r.envelopes.size() == 1 ? r.envelopes.front() : Envelope{};
  }
  // Parsing without exceptions turns bad text into a discarded value; is_array() and contains()
  // are false for it, so a check fails where a throw would end the test.
  static json Data(const Envelope& e) { return json::parse(e.data(), nullptr, false); }
  // "count" of MsgSearchLocal's one result; 0 for "[]".
  static int64_t Count(const Envelope& e) {
    auto d = Data(e);
    // An answer with several entries also counts as 0, so a check cannot pass on the first of them
    // by chance.
    return d.is_array() && d.size() == 1 ? d[0].value("count", int64_t{0}) : 0;
  }
  // Keeps the order of the answer, which the picker test compares; callers that don't care about
  // order copy the ids into a set.
  static std::vector<std::string> ListedIds(const Envelope& e) {
    std::vector<std::string> out;
    auto d = Data(e);
    if (!d.is_array()) return out;
    for (const auto& item : d) out.push_back(item.value("convId", ""));
    return out;
  }
  // The global answer is an object keyed by mask bit as text: {"4":[{"convId":"peer-remark"}]}
  // with biz "4" gives {"peer-remark"}. A missing key and an empty list both give an empty set.
  static std::set<std::string> ResultIds(const json& answer, const std::string& biz) {
    std::set<std::string> out;
    if (!answer.contains(biz)) return out;
    for (const auto& r : answer[biz]) out.insert(r.value("convId", ""));
    return out;
  }
  // Texts of the messages MsgSearchLocal finds in a conversation.
  static std::set<std::string> FoundTexts(const std::string& conv, int32_t type, const std::string& keyword) {
    std::set<std::string> out;
    auto d = Data(Search("MsgSearchLocal", InConv(conv, type, keyword, 1)));
    if (!d.is_array() || d.empty()) return out;
    // Prefers "content" and falls back to "text". The lookup on a const message needs textElem to
    // exist, so use keywords that hit text messages.
    for (const auto& m : d[0]["list"]) out.insert(m["textElem"].value("content", m["textElem"].value("text", "")));
    return out;
  }

  // Runs statements on the account's database beside the library, as damage from outside would.
  // Empty on success, else SQLite's message.
  static std::string ExecOnStore(const std::string& sql) {
    std::filesystem::path dbPath;
    for (const auto& f : std::filesystem::recursive_directory_iterator(host->baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") dbPath = f.path();
    }
    sqlite3* db = nullptr;
    // Opened without the create flag, so a wrong path fails and does not leave a new empty
    // database behind.
    if (dbPath.empty() || sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it must be closed; closing
      // null does nothing.
      sqlite3_close(db);
      return "no account database";
    }
    // The library has the same file open, so a lock it holds is waited out for up to 10 seconds
    // before the statement fails as busy.
    sqlite3_busy_timeout(db, 10000);
    char* err = nullptr;
    std::string out;
    // Runs several statements separated by semicolons and stops at the first error; what ran
    // before it stays done unless the text opens a transaction.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) out = err ? err : "failed";
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
  }
  // The column names of a store table, in order.
  static std::vector<std::string> Columns(const std::string& table) {
    std::filesystem::path dbPath;
    for (const auto& f : std::filesystem::recursive_directory_iterator(host->baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") dbPath = f.path();
    }
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
      }
      // Has to come before the close: sqlite3_close refuses a connection that still has an open
      // statement.
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
  }
  // Polls the log, so a line written shortly after the answer reached the host still counts.
  static bool LoggedWithCall(const std::string& call) {
    return SignedInHost::WaitUntil([&] { return host->LogText().find(call + " err=") != std::string::npos; });
  }

  // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite.
  static SignedInHost* host;
};
SignedInHost* SearchThroughTheLibrary::host = nullptr;

TEST_F(SearchThroughTheLibrary, NamesMatchByRemarkOrNicknameIgnoringCaseButNeverByTheBareId) {
  struct Case {
    const char* keyword;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"nickalpha", {kRemarkPeer}},          // origin name, although the remark is shown
      {"ZED", {kRemarkPeer}},                // capitals find small letters
      {"ALPHA", {kRemarkPeer, kGroup}},      // the nickname and the group name
      {kIdNamedPeer, {}},                    // a show name that only repeats the id
      {"peer-", {}},
  };
  for (const auto& c : cases) {
    auto e = Search("SearchLocalFrdAndGrpConv", {{"keyword", c.keyword}});
    ASSERT_EQ(e.code(), 0) << c.keyword << " " << e.data();
    auto ids = ListedIds(e);
    // Compared as sets, since this test is about which conversations match and not about their
    // order. "peer-" begins two of the ids yet must find nothing, because ids are not searched.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>(c.ids.begin(), c.ids.end()))
        << c.keyword << " " << e.data();
    for (const auto& item : Data(e)) EXPECT_FALSE(item.contains("originName")) << item.dump();
  }
}

TEST_F(SearchThroughTheLibrary, GlobalSearchMasksAndAnswerShapes) {
  // Mask 0 does not mean nothing: the single chat and the group are both answered, as if no kind
  // had been left out.
  auto all = Data(Search("SearchLocal", {{"keyword", "alpha"}, {"bizTypeMask", 0}}));
  EXPECT_EQ(ResultIds(all, "4"), std::set<std::string>{kRemarkPeer}) << all.dump();
  EXPECT_EQ(ResultIds(all, "2"), std::set<std::string>{kGroup}) << all.dump();
  ASSERT_TRUE(all.contains("4"));
  // Here the nickname that matched is returned beside the result, unlike in the picker's answer,
  // where originName must be absent.
  EXPECT_EQ(all["4"][0]["list"][0].value("originName", ""), "nickalpha");

  auto groups = Data(Search("SearchLocal", {{"keyword", "alpha"}, {"bizTypeMask", 2}}));
  EXPECT_EQ(groups.size(), 1u) << groups.dump();
  EXPECT_TRUE(groups.contains("2")) << groups.dump();

  // 15 is 1+2+4+8. A blank keyword succeeds with an empty object, while the picker below answers
  // an empty array and treats an empty keyword as a request for the whole list.
  auto e = Search("SearchLocal", {{"keyword", "   "}, {"bizTypeMask", 15}});
  EXPECT_EQ(e.code(), 0);
  EXPECT_EQ(e.data(), "{}");
  EXPECT_EQ(Search("SearchLocal", {{"keyword", "no-such-words"}, {"bizTypeMask", 15}}).data(), "{}");
  EXPECT_EQ(Search("SearchLocalFrdAndGrpConv", {{"keyword", "no-such-words"}}).data(), "[]");

  // Three hits in one conversation: counted, without messages; a single hit carries its message.
  auto bananas = Data(Search("SearchLocal", {{"keyword", "banana"}, {"bizTypeMask", 1}}));
  ASSERT_TRUE(bananas.contains("1")) << bananas.dump();
  std::map<std::string, json> byConv;
  for (const auto& r : bananas["1"]) byConv[r.value("convId", "")] = r;
  ASSERT_EQ(byConv.count(kRemarkPeer), 1u) << bananas.dump();
  EXPECT_EQ(byConv[kRemarkPeer]["count"], 3);
  // The list is present but empty when there are several hits, so a host can read it without
  // testing for the key.
  EXPECT_EQ(byConv[kRemarkPeer]["list"], json::array());
  ASSERT_EQ(byConv.count(kIdNamedPeer), 1u) << bananas.dump();
  EXPECT_EQ(byConv[kIdNamedPeer]["count"], 1);
  ASSERT_EQ(byConv[kIdNamedPeer]["list"].size(), 1u);

  auto files = Data(Search("SearchLocal", {{"keyword", "report"}, {"bizTypeMask", 9}}));
  EXPECT_EQ(ResultIds(files, "8"), std::set<std::string>{kRemarkPeer}) << files.dump();
  // No seeded text says "report", so a first key of "1" means the file message is answered in the
  // message group as well as under "8".
  EXPECT_EQ(files.begin().key(), "1") << "keys in increasing order: " << files.dump();
}

TEST_F(SearchThroughTheLibrary, OneConversationPagesMediaFilesAndKeywordModes) {
  // With mask 16 an empty keyword lists the pictures and videos; with mask 1 a blank one finds
  // nothing, as the end of this test shows.
  auto media = Data(Search("MsgSearchLocal", InConv(kRemarkPeer, 100, "", 16)));
  ASSERT_EQ(media.size(), 1u) << media.dump();
  EXPECT_EQ(media[0]["bizType"], 16);
  std::set<int> kinds;
  for (const auto& m : media[0]["list"]) kinds.insert(m.value("elemType", 0));
  // Element type 3 is the picture and 5 the video.
  EXPECT_EQ(kinds, (std::set<int>{3, 5}));
  EXPECT_FALSE(media[0].contains("showName"));

  auto page = InConv(kRemarkPeer, 100, "", 16);
  // Two media items with one per page: pages count from 1, so page 2 holds the second item and its
  // count is 1, not the total of 2. Counting from 0, index 2 would lie past the end.
  page["count"] = 1;
  page["pageIndex"] = 2;
  EXPECT_EQ(Count(Search("MsgSearchLocal", page)), 1);

  auto files = Data(Search("MsgSearchLocal", InConv(kRemarkPeer, 100, "", 8)));
  ASSERT_EQ(files.size(), 1u) << files.dump();
  EXPECT_EQ(files[0]["bizType"], 8);
  EXPECT_EQ(files[0]["list"][0]["fileElem"].value("fileName", ""), "report.pdf");

  // Files and media together (8+16) list nothing without a keyword. With "banana" the same mask
  // answers the three texts under the label 8.
  EXPECT_EQ(Search("MsgSearchLocal", InConv(kRemarkPeer, 100, "", 24)).data(), "[]");
  auto labelled = Data(Search("MsgSearchLocal", InConv(kRemarkPeer, 100, "banana", 24)));
  ASSERT_EQ(labelled.size(), 1u) << labelled.dump();
  EXPECT_EQ(labelled[0]["bizType"], 8);
  EXPECT_EQ(labelled[0]["count"], 3);

  // A conversation type that holds no such messages gives an empty answer, not an error.
  EXPECT_EQ(Search("MsgSearchLocal", InConv(kRemarkPeer, 999, "banana", 1)).data(), "[]");
  EXPECT_EQ(Search("MsgSearchLocal", InConv(kRemarkPeer, 100, "no-such-words", 1)).data(), "[]");
  EXPECT_EQ(Search("MsgSearchLocal", InConv(kRemarkPeer, 100, " ", 1)).data(), "[]");
}

TEST_F(SearchThroughTheLibrary, KeywordsAreDataNotQuerySyntax) {
  const std::set<std::string> literal = {"literal 50%_'-- here"};
  // Each keyword is a literal piece of the first group text. Taken as a wildcard, "%" or "_" would
  // bring back the other two group texts as well.
  for (const char* kw : {"%", "_", "'", "--", "50%_'--", "%_'"}) {
    EXPECT_EQ(FoundTexts(kGroup, 101, kw), literal) << kw;
  }
  // None of these occurs literally, but as patterns three would match: "50_%" and "%'--" the first
  // text, "fifty%only" the second.
  for (const char* kw : {"x%y", "%'--", "50_%", "fifty%only"}) EXPECT_TRUE(FoundTexts(kGroup, 101, kw).empty()) << kw;
  // The store tests the stored JSON text, where these two are escaped: no failure and no message
  // without them is all that is promised.
  for (const char* kw : {"\\", "\"", "\\\"", "' OR 1=1 --"}) {
    auto e = Search("MsgSearchLocal", InConv(kGroup, 101, kw, 1));
    EXPECT_EQ(e.code(), 0) << kw << " " << e.data();
    // Passes when nothing is found. Were "' OR 1=1 --" run as part of the query, all the group's
    // texts would come back and fail here.
    for (const auto& t : FoundTexts(kGroup, 101, kw)) EXPECT_EQ(t, "a back\\slash and \"quote\"") << kw;
  }
  auto global = Data(Search("SearchLocal", {{"keyword", "50%_'--"}, {"bizTypeMask", 1}}));
  EXPECT_EQ(ResultIds(global, "1"), std::set<std::string>{kGroup}) << global.dump();
}

TEST_F(SearchThroughTheLibrary, Failures) {
  // Calls the library directly because Search would add the missing spaceId.
  auto noSpace = host->lib().CallAsync("SearchLocal", json{{"keyword", "alpha"}}.dump().c_str(), host->Ctx("t-s").c_str());
  ASSERT_EQ(noSpace.envelopes.size(), 1u);
  EXPECT_EQ(noSpace.only().code(), 50110);
  // A conversation id of blanks is refused with the same code as a missing space.
  EXPECT_EQ(Search("MsgSearchLocal", InConv(" ", 100, "banana", 1)).code(), 50110);
  // The number 7 cannot be read as a text id; the test asks for some error, not a particular code.
  auto undecodable = host->lib().CallAsync("MsgSearchLocal", R"({"spaceId":"main","convId":7})", host->Ctx("t-s").c_str());
  ASSERT_EQ(undecodable.envelopes.size(), 1u);
  EXPECT_NE(undecodable.only().code(), 0);
}

TEST_F(SearchThroughTheLibrary, ThePickerListsChatsGroupsAndMemosInListOrder) {
  auto withMemos = Search("SearchLocalFrdAndGrpConv", {{"keyword", ""}, {"containsMemos", true}});
  ASSERT_EQ(withMemos.code(), 0) << withMemos.data();
  // Newest message first: the memo from just now, then the seeded messages at 9, 6 and 3 seconds
  // after the start time.
  EXPECT_EQ(ListedIds(withMemos), (std::vector<std::string>{"memos", kRemarkPeer, kGroup, kIdNamedPeer}))
      << withMemos.data();
  for (const auto& item : Data(withMemos)) EXPECT_FALSE(item.contains("originName")) << item.dump();
  EXPECT_EQ(ListedIds(Search("SearchLocalFrdAndGrpConv", {{"keyword", ""}})),
            (std::vector<std::string>{kRemarkPeer, kGroup, kIdNamedPeer}));
}

TEST_F(SearchThroughTheLibrary, AStoreErrorIsAnsweredAndLoggedWithTheCall) {
  // Group messages have a table of their own, so moving it away makes this one search fail and
  // leaves the other conversation types readable.
  ASSERT_EQ(ExecOnStore("ALTER TABLE msg_conv_type_101 RENAME TO msg_conv_type_101_away"), "");
  auto failed = Search("MsgSearchLocal", InConv(kGroup, 101, "literal", 1));
  // Put back straight after the one call, before the checks, because the tests that follow read
  // the same store.
  ASSERT_EQ(ExecOnStore("ALTER TABLE msg_conv_type_101_away RENAME TO msg_conv_type_101"), "");
  EXPECT_NE(failed.code(), 0) << failed.data();
  EXPECT_TRUE(LoggedWithCall("MsgSearchLocal"));
  // The same search works again, so the error did not stick to the library's connection.
  EXPECT_EQ(Count(Search("MsgSearchLocal", InConv(kGroup, 101, "literal", 1))), 1);
}

// The names are gathered first; the message search after them fails on a conversation row that
// only the message search reads (the list never shows the own-command conversation).
TEST_F(SearchThroughTheLibrary, AnEngineErrorDropsWhatWasGathered) {
  const std::string table = "local_conversations_v2";
  const auto columns = Columns(table);
  ASSERT_FALSE(columns.empty());
  std::string copy;
  std::string view;
  for (const auto& c : columns) {
    // copy is empty only for the first column, so one separator serves both lists.
    const std::string sep = copy.empty() ? "" : ",";
    // Builds a copy of a row with a new identity: columns conv_id, conv_type, show_name become
    // 'self_cmd_sync',999,show_name.
    copy += sep + (c == "conv_id" ? "'self_cmd_sync'" : c == "conv_type" ? "999" : c);
    // json('not json') raises an SQLite error, but only when show_name is evaluated for the row of
    // type 999; all other rows read as before.
    view += sep + (c == "show_name" ? "CASE WHEN conv_type = 999 THEN json('not json') ELSE show_name END AS show_name" : c);
  }
  // The order matters: the extra row goes in while the name is still a table, and the rename frees
  // that name for the view. An SQLite view without triggers takes no writes, so the library can
  // read conversations but not store them until this is undone.
  ASSERT_EQ(ExecOnStore("INSERT INTO " + table + " SELECT " + copy + " FROM " + table + " WHERE conv_id = '" +
                        kGroup + "'; ALTER TABLE " + table + " RENAME TO held_conversations; CREATE VIEW " + table +
                        " AS SELECT " + view + " FROM held_conversations;"),
            "");
  // 6 is 2+4, names alone, and succeeds on the same view; 15 adds the message and file searches.
  // So the error can be put down to the later step and not to the view itself.
  auto names = Search("SearchLocal", {{"keyword", "alpha"}, {"bizTypeMask", 6}});
  auto all = Search("SearchLocal", {{"keyword", "alpha"}, {"bizTypeMask", 15}});
  // Undone in reverse: the view has to go first, or its name would block the rename.
  ASSERT_EQ(ExecOnStore("DROP VIEW " + table + "; DELETE FROM held_conversations WHERE conv_type = 999; " +
                        "ALTER TABLE held_conversations RENAME TO " + table + ";"),
            "");
  EXPECT_EQ(names.code(), 0) << names.data();
  EXPECT_TRUE(Data(names).contains("4")) << names.data();
  EXPECT_NE(all.code(), 0) << all.data();
  // The form of the failed answer is left open; what counts is that the names found before the
  // error do not appear.
  EXPECT_TRUE(all.data().empty() || all.data() == "{}" || !Data(all).contains("4")) << all.data();
  EXPECT_TRUE(LoggedWithCall("SearchLocal"));
}

}  // namespace
}  // namespace pc::hostsim
