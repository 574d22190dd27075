// Local message search of the engine on the real store: the keyword rules on decoded messages, the
// two paging modes, the grouping by conversation and a search cancelled while the store runs it.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "../../pkg/db/parking_like.h"
#include "inbound_fixture.h"
#include "internal/conversation_msg/local_search.h"
#include "pkg/converter/converter.h"
#include "pkg/db/sqlite/sql_hook.h"
#include "pkg/timer/clock.h"
#include "pkg/timeutil/server_clock.h"

namespace pc::conversation_msg::testing {
namespace {

// Every statement the store runs or refuses, with whether it ended on a cancellation.
class SearchStatementLog final : public sqlite::SqlHook {
 public:
  // The lock is needed because searches may run statements on several threads. The text is copied,
  // as the trace only lends it for the call.
  void OnStatement(const sqlite::StatementTrace& t) override {
    std::lock_guard lock(mu_);
    seen_.push_back({std::string(t.sql), t.err != nullptr});
  }
  // Statements whose text holds every needle; `ranOnly` leaves out those that failed.
  size_t Count(std::initializer_list<std::string_view> needles, bool ranOnly = false) const {
    // With `ranOnly` false, a statement that was refused or cancelled counts as well, which is how
    // the cancellation tests see an attempt that never finished.
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& [sql, failed] : seen_) {
      bool all = true;
      for (auto needle : needles) all = all && sql.find(needle) != std::string::npos;
      n += all && !(ranOnly && failed);
    }
    return n;
  }
  // The search queries of conversations' messages. The store's own listing of its message tables
  // also uses LIKE, at a time of its own choosing, so LIKE alone does not tell them.
  size_t SearchQueries() const { return Count({"LIKE", "`client_msg_id`"}); }
  size_t Ran() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& s : seen_) n += !s.second;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, bool>> seen_;
};

// Puts the text between the quotes unescaped, so it must not contain quotes or backslashes.
std::string TextContent(const std::string& text) { return R"({"text":")" + text + R"("})"; }

// Goes through the real converter but not through the store, so the rules are tested on the same
// decoded form that a search sees.
sdk_struct::MsgStruct Decoded(int32_t contentType, const std::string& content) {
  model_struct::LocalChatLog row;
  row.ContentType = contentType;
  row.Content = content;
  return converter::LocalChatLogToMsgStruct(row);
}

// The defaults ask for the first page of twenty; pages count from 1.
SearchLocalMessagesParams InConv(int32_t type, std::string id, std::vector<std::string> keywords, int page = 1,
                                 int count = 20) {
  SearchLocalMessagesParams p;
  p.ConvType = type;
  p.ConvId = std::move(id);
  p.KeywordList = std::move(keywords);
  p.PageIndex = page;
  p.Count = count;
  return p;
}

// Type 0 and an empty identifier mean no particular conversation. Page and count may then be 0,
// which a search in one conversation refuses.
SearchLocalMessagesParams Everywhere(std::vector<std::string> keywords) { return InConv(0, "", std::move(keywords), 0, 0); }

std::vector<int64_t> SeqsOf(const SearchByConversationResult& item) {
  std::vector<int64_t> out;
  for (const auto& m : item.MessageList) out.push_back(m.Seq);
  return out;
}

// A true answer from filterMsg means that the message is left out. The cases fix which element is
// tested for each content type, that letter case is ignored, and which types skip the keyword test
// altogether.
TEST(LocalSearchRules, FilterMsgTestsTheTextItsContentTypeNames) {
  const std::string meet = TextContent("Meet at noon");
  struct Case {
    const char* name;
    int32_t type;
    std::string content;
    std::vector<std::string> keywords;
    // 0 keeps a message that holds one of the keywords, 1 asks for all of them: "meet" and "dawn"
    // on "Meet at noon" pass with 0 and fail with 1.
    int32_t match;
    bool leftOut;
  } cases[] = {
      {"a keyword in capitals finds small letters", 101, meet, {"NOON"}, 0, false},
      {"every keyword, only the first occurs", 101, meet, {"meet", "dawn"}, 1, true},
      {"every keyword, both occur", 101, meet, {"meet", "noon"}, 1, false},
      {"any keyword, one occurs", 101, meet, {"dawn", "meet"}, 0, false},
      {"the decoded text, not the stored JSON", 101, meet, {"text"}, 0, true},
      {"an empty keyword occurs everywhere", 101, meet, {""}, 1, false},
      {"a file by its name", 105, R"({"fileName":"Q3 Report.PDF","sourceUrl":"https://x/noon"})", {"report"}, 0, false},
      {"a file's other fields do not count", 105, R"({"fileName":"a.txt","sourceUrl":"https://x/noon"})", {"noon"}, 0, true},
      {"at-text", 106, R"({"text":"@bob lunch?"})", {"LUNCH"}, 0, false},
      {"a card by its nickname", 108, R"({"nickname":"Alice"})", {"ali"}, 0, false},
      {"location: title, a blank, description", 109, R"({"title":"Cafe","description":"Main St"})", {"cafe main"}, 0, false},
      {"location without description is trimmed", 109, R"({"title":"Cafe"})", {"cafe "}, 0, true},
      {"custom: description, a blank, data", 110, R"({"data":"payload","description":"note"})", {"note pay"}, 0, false},
      {"merged messages are always kept", 107, R"({"title":"x"})", {"absent"}, 1, false},
      {"a picture is left out with keywords", 102, "{}", {"x"}, 0, true},
      {"a picture is kept without keywords", 102, "{}", {}, 0, false},
      {"a video is kept without keywords", 104, "{}", {}, 0, false},
      {"a face is always left out", 115, "{}", {}, 0, true},
      {"a notification is always left out", 1501, "{}", {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchLocalMessagesParams p;
    p.KeywordList = c.keywords;
    p.KeywordListMatchType = c.match;
    EXPECT_EQ(filterMsg(Decoded(c.type, c.content), p), c.leftOut);
  }
  // A message without its element has an empty text.
  sdk_struct::MsgStruct bare;
  bare.ContentType = 101;
  SearchLocalMessagesParams p;
  // Without keywords there is nothing to miss, so even a message with no text is kept; a keyword
  // then cannot be found in it.
  EXPECT_FALSE(filterMsg(bare, p));
  p.KeywordList = {"a"};
  EXPECT_TRUE(filterMsg(bare, p));
}

// Runs searches on the real store with a log of its statements, so a test can check both the
// answer and the queries it took.
class LocalSearchTest : public InboundFixture {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which opens the store; the factory hands out the one log
    // that the test reads.
    db::SetSqlHookFactory([s = statements](const db::SqlLogConfig&) -> sqlite::SqlHookPtr { return s; });
    InboundFixture::SetUp();
    ctx = Ctx("op-search", kSpace);
  }
  void TearDown() override {
    // The base goes first, so the store is done before the process-wide factory is cleared.
    InboundFixture::TearDown();
    db::SetSqlHookFactory(nullptr);
  }

  // The row's time is set by hand and does not follow the messages. Results over all conversations
  // are ordered by it, so the tests choose it freely.
  void Conv(int32_t type, const std::string& id, int64_t lastMsgSendTime, std::string showName = {}) {
    auto row = Row(type, id);
    row.LastMsgSendTime = lastMsgSendTime;
    row.ShowName = showName.empty() ? "name of " + id : std::move(showName);
    Store(row);
  }
  // A message of the conversation, sent at 1000 + seq.
  void Put(int32_t type, const std::string& convId, int64_t seq, int32_t contentType, const std::string& content,
           int32_t sessionType = 0) {
    // The identifier joins conversation and sequence, as in "u2-3", which lets expected results be
    // written down directly. The sender is u2 in every conversation, groups included.
    auto row = Msg(convId + "-" + std::to_string(seq), seq, "u2");
    row.ContentType = contentType;
    row.Content = content;
    // 0 stands for the usual case, in which the session type equals the conversation type.
    row.SessionType = sessionType ? sessionType : type;
    StoreMsg(type, convId, row);
  }
  void PutText(int32_t type, const std::string& convId, int64_t seq, const std::string& text) {
    Put(type, convId, seq, 101, TextContent(text));
  }

  std::shared_ptr<SearchStatementLog> statements = std::make_shared<SearchStatementLog>();
  ccontext::ContextPtr ctx;
};

TEST_F(LocalSearchTest, RequestsThatCannotBeSearched) {
  Conv(100, "u2", 2000);
  PutText(100, "u2", 1, "hello");
  struct Case {
    const char* name;
    SearchLocalMessagesParams params;
    const char* error;
  } cases[] = {
      {"keywords of blanks only", Everywhere({"   ", ""}), "keywordlist and messageTypelist all null"},
      {"page 0", InConv(100, "u2", {"hello"}, 0, 20), "page or count is null"},
      {"count 0", InConv(100, "u2", {"hello"}, 1, 0), "page or count is null"},
      {"a conversation without a row", InConv(100, "nobody", {"hello"}), "GetConversation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = engine->SearchLocalMessages(ctx, c.params);
    ASSERT_FALSE(answer);
    // Looks for a part of the text, since the error may carry more words around it.
    EXPECT_NE(errs::Text(answer.error()).find(c.error), std::string::npos) << errs::Text(answer.error());
  }
  // Comes last, because the cases above need the store.
  engine->SetDataBase(nullptr);
  auto answer = engine->SearchLocalMessages(ctx, Everywhere({"hello"}));
  ASSERT_FALSE(answer);
  EXPECT_NE(errs::Text(answer.error()).find("database not ready"), std::string::npos);
}

// Store filters and the entry's keyword handling, one conversation at a time: which messages count.
TEST_F(LocalSearchTest, WhatOneConversationSearchFinds) {
  auto clock = timer::FakeClock::Make();
  // Installed before `now` is read, so the engine and the test share a time that stands still and
  // the window limits are exact. The former default returns at the end of the scope.
  timer::ScopedDefaultClock scoped(clock);
  const int64_t now = timeutil::GetAdjustedNowUnixMilli();
  Conv(100, "u2", now);
  PutText(100, "u2", 1, "say hi there");
  PutText(100, "u2", 2, "hi");
  PutText(100, "u2", 3, "50% off");
  PutText(100, "u2", 4, "500 off");
  PutText(100, "u2", 5, "abc");
  PutText(100, "u2", 6, "a_c");
  PutText(100, "u2", 8, "old news");
  auto recent = Msg("recent", 0, "u3");
  recent.Content = TextContent("recent news");
  // Five seconds before now, while the numbered messages lie near time 1000. The windows below
  // tell the two groups apart.
  recent.SendTime = now - 5000;
  StoreMsg(100, "u2", recent);
  auto future = Msg("future", 0, "u2");
  future.Content = TextContent("future news");
  // One hour ahead, so a search without a position must not return it.
  future.SendTime = now + 3600000;
  StoreMsg(100, "u2", future);
  // It contains the keyword and lies in the past, so only the state set by the last argument keeps
  // it out of the "news" results.
  auto revoked = Msg("deleted", 7, "u2", 4);
  revoked.Content = TextContent("deleted news");
  StoreMsg(100, "u2", revoked);

  // The first cases pair a hit with a near miss. " hi " with its blanks is in "say hi there" but
  // not in "hi". Taken as LIKE wildcards, "50%" would also find "500 off" and "a_c" would also
  // find "abc".
  struct Case {
    const char* name;
    SearchLocalMessagesParams params;
    std::vector<std::string> ids;  // newest first
  } cases[] = {
      {"blank keywords dropped, the others kept untrimmed", InConv(100, "u2", {"  ", " hi "}), {"u2-1"}},
      {"a percent sign is literal", InConv(100, "u2", {"50%"}), {"u2-3"}},
      {"an underscore is literal", InConv(100, "u2", {"a_c"}), {"u2-6"}},
      {"no window: everything up to now, nothing deleted", InConv(100, "u2", {"news"}), {"recent", "u2-8"}},
      {"a window before now", [&] {
         auto p = InConv(100, "u2", {"news"});
         // The window reaches back from its position: from now - 11000 to now - 1000. The message
         // at now - 5000 is inside, the old and the future ones are not.
         p.SearchTimePosition = now - 1000;
         p.SearchTimePeriod = 10000;
         return p;
       }(),
       {"recent"}},
      {"a window that ends earlier", [&] {
         auto p = InConv(100, "u2", {"news"});
         // Covers now - 11000 to now - 10000 and so ends five seconds before the recent message
         // was sent.
         p.SearchTimePosition = now - 10000;
         p.SearchTimePeriod = 1000;
         return p;
       }(),
       {}},
      {"a window around the future message", [&] {
         auto p = InConv(100, "u2", {"news"});
         // No period means no lower limit. The future message is sent exactly at this position and
         // is found, so the upper limit is inclusive.
         p.SearchTimePosition = now + 3600000;
         return p;
       }(),
       {"future", "recent", "u2-8"}},
      {"senders", [&] {
         // Several messages hold one of the two words, but only "recent" was sent by u3. It has
         // "news" and not "hi", so one keyword is enough by default.
         auto p = InConv(100, "u2", {"news", "hi"});
         p.SenderUserIDList = {"u3"};
         return p;
       }(),
       {"recent"}},
      {"a keyword search with only picture types searches the default types", [&] {
         auto p = InConv(100, "u2", {"off"});
         // All the "off" messages are texts. Taken literally, the picture type would leave nothing
         // to find.
         p.MessageTypeList = {102};
         return p;
       }(),
       {"u2-4", "u2-3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = engine->SearchLocalMessages(ctx, c.params);
    ASSERT_TRUE(answer) << errs::Text(answer.error());
    std::vector<std::string> ids;
    for (const auto& item : answer->SearchResultItems) {
      for (const auto& m : item.MessageList) ids.push_back(m.ClientMsgID);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(answer->TotalCount, static_cast<int32_t>(c.ids.size()));
  }
}

// The 45 hits make pages of 20, 20 and 5: sequences 45 to 26, 25 to 6 and 5 to 1. A fourth page is
// empty and not an error.
TEST_F(LocalSearchTest, OneConversationKeywordSearchPagesTheSurvivorsInMemory) {
  Conv(100, "u2", 9000, "Bob");
  for (int64_t s = 1; s <= 45; ++s) PutText(100, "u2", s, "needle " + std::to_string(s));
  // Newer than every hit: the store selects them (the keyword is in their stored JSON), the decoded
  // text drops them. Paged before that check, page 2 would start elsewhere.
  for (int64_t s = 46; s <= 55; ++s) Put(100, "u2", s, 101, R"({"text":"hay","ex":"needle"})");

  struct Case {
    int page;
    std::vector<int64_t> seqs;
  } cases[] = {{2, [] {
                  std::vector<int64_t> v;
                  for (int64_t s = 25; s >= 6; --s) v.push_back(s);
                  return v;
                }()},
               {3, {5, 4, 3, 2, 1}},
               {4, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto answer = engine->SearchLocalMessages(ctx, InConv(100, "u2", {"NEEDLE"}, c.page, 20));
    ASSERT_TRUE(answer) << errs::Text(answer.error());
    // The total counts the hits on this page, not all 45: 20, then 5, then 0.
    EXPECT_EQ(answer->TotalCount, static_cast<int32_t>(c.seqs.size()));
    // A page without hits has no item at all, rather than an item with an empty list.
    if (c.seqs.empty()) {
      EXPECT_TRUE(answer->SearchResultItems.empty());
      continue;
    }
    ASSERT_EQ(answer->SearchResultItems.size(), 1u);
    const auto& item = answer->SearchResultItems[0];
    EXPECT_EQ(SeqsOf(item), c.seqs);
    EXPECT_EQ(item.MessageCount, static_cast<int32_t>(c.seqs.size()));
    EXPECT_EQ(item.ShowName, "Bob");
    // Taken from the conversation row; the newest message itself was sent at 1055.
    EXPECT_EQ(item.LatestMsgSendTime, 9000);
    EXPECT_EQ(std::pair(item.ConvType, item.ConvId), std::pair(100, std::string("u2")));
  }
}

// Through the store: each searchable kind is decided on the one element its kind shows (a keyword
// elsewhere in the stored JSON selects the row but does not make it a hit), and the hits the page
// keeps come back converted whole.
TEST_F(LocalSearchTest, EachKindIsDecidedOnItsOwnElementAndKeptHitsComeBackWhole) {
  Conv(100, "u2", 9000);
  // `hit` has the keyword in the element that decides for its type, `miss` has it somewhere else
  // in the JSON.
  struct Case {
    int32_t type;
    const char* hit;
    const char* miss;
  } cases[] = {
      {101, R"({"text":"a needle"})", R"({"text":"hay","ex":"needle"})"},
      {105, R"({"fileName":"needle.pdf"})", R"({"fileName":"hay.pdf","sourceUrl":"https://x/needle"})"},
      {106, R"({"text":"@bob needle"})", R"({"text":"hay","atUserList":["needle"]})"},
      {109, R"({"title":"Needle","description":"Main St"})", R"({"title":"hay","description":"x","latitude":0,"needle":1})"},
      {110, R"({"description":"needle","data":"d"})", R"({"description":"hay","data":"d","extension":"needle"})"},
  };
  int64_t seq = 0;
  // Hits and misses alternate, so hits get the odd sequences 1 to 9 and misses the even ones up to
  // 10. Newest first, the expected answer is 9, 7, 5, 3, 1.
  for (const auto& c : cases) {
    Put(100, "u2", ++seq, c.type, c.hit);
    Put(100, "u2", ++seq, c.type, c.miss);
  }
  auto answer = engine->SearchLocalMessages(ctx, InConv(100, "u2", {"needle"}, 1, 20));
  ASSERT_TRUE(answer) << errs::Text(answer.error());
  ASSERT_EQ(answer->SearchResultItems.size(), 1u);
  const auto& kept = answer->SearchResultItems[0].MessageList;
  EXPECT_EQ(SeqsOf(answer->SearchResultItems[0]), (std::vector<int64_t>{9, 7, 5, 3, 1}));
  for (const auto& m : kept) {
    SCOPED_TRACE(m.ContentType);
    EXPECT_EQ(m.ClientMsgID, "u2-" + std::to_string(m.Seq));
    EXPECT_EQ(m.SendID, "u2");
    EXPECT_TRUE(m.AttachedInfoElem.has_value());
    EXPECT_TRUE(m.Content.empty());  // decoded into its element, as every converted message
  }
  // Stops the test before the indexes below can run past the end. The list is newest first, so
  // kept[4] belongs to the first case and kept[0] to the last.
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[4].TextElem->Text, "a needle");
  EXPECT_EQ(kept[3].FileElem->FileName, "needle.pdf");
  EXPECT_EQ(kept[2].AtTextElem->Text, "@bob needle");
  EXPECT_EQ(kept[1].LocationElem->Description, "Main St");
  EXPECT_EQ(kept[0].CustomElem->Data, "d");
}

TEST_F(LocalSearchTest, TypeOnlySearchPagesInTheStoreWithTheTypesAsGiven) {
  Conv(100, "u2", 9000);
  for (int64_t s = 1; s <= 30; ++s) Put(100, "u2", s, 102, R"({"sourcePicture":{"url":"p"}})");
  // Newer than all the pictures; if the type filter did not apply before the paging, they would
  // shift the second page.
  for (int64_t s = 31; s <= 33; ++s) Put(100, "u2", s, 115, R"({"index":1})");

  // Page 2 of 30 pictures skips sequences 30 to 11 and leaves the last ten.
  auto pictures = InConv(100, "u2", {}, 2, 20);
  pictures.MessageTypeList = {102};
  auto answer = engine->SearchLocalMessages(ctx, pictures);
  ASSERT_TRUE(answer) << errs::Text(answer.error());
  ASSERT_EQ(answer->SearchResultItems.size(), 1u);
  EXPECT_EQ(SeqsOf(answer->SearchResultItems[0]), (std::vector<int64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(answer->TotalCount, 10);
  // Exactly one completed statement with a type filter, a limit and an offset: without keywords
  // nothing has to be dropped after decoding for pictures, so the store can page by itself.
  EXPECT_EQ(statements->Count({"content_type IN", "LIMIT", "OFFSET"}, true), 1u) << "the store cut the page";

  auto faces = InConv(100, "u2", {}, 1, 20);
  // The store may select faces because the type was asked for, but the message filter drops them,
  // so the answer stays empty.
  faces.MessageTypeList = {115};
  answer = engine->SearchLocalMessages(ctx, faces);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->SearchResultItems.empty());
  EXPECT_EQ(answer->TotalCount, 0);
}

TEST_F(LocalSearchTest, AllConversationsGiveOneNewestHitAndTheCountPerConversation) {
  // The times decide the order of the result: u3 with 5000, g1 with 4000, u2 with 3000. The other
  // three are newer and would come first if they were wrongly included.
  Conv(100, "u2", 3000);
  Conv(100, "u3", 5000);
  Conv(101, "g1", 4000);
  Conv(100, "u4", 8000);
  Conv(100, "u5", 7000);
  Conv(999, "self_cmd_sync", 9000);
  PutText(100, "u2", 1, "lunch?");
  PutText(100, "u2", 2, "lunch at one");
  Put(100, "u2", 3, 101, TextContent("lunch command"), 999);  // a command-session message
  PutText(100, "u3", 1, "LUNCH");
  for (int64_t s = 1; s <= 3; ++s) PutText(101, "g1", s, "team lunch " + std::to_string(s));
  PutText(100, "u4", 1, "dinner");
  PutText(999, "self_cmd_sync", 1, "lunch");
  // A hit stored under another conversation type than its table's: its conversation has no row.
  auto stray = Msg("stray", 1, "u5");
  // The row sits in the table of type 100 but claims type 101, and there is no conversation u5 of
  // that type, so the hit is dropped.
  stray.ConvType = 101;
  stray.Content = TextContent("lunch");
  StoreMsg(100, "u5", stray);

  // Writing the test data already touched this table, so the search is measured against the count
  // before it.
  const size_t commandTable = statements->Count({"msg_conv_type_999"});
  auto answer = engine->SearchLocalMessages(ctx, Everywhere({"lunch"}));
  ASSERT_TRUE(answer) << errs::Text(answer.error());
  struct Item {
    std::string convId;
    int32_t count;
    std::string message;
    // Lets gtest compare the whole vector at once, order included.
    bool operator==(const Item&) const = default;
  };
  std::vector<Item> items;
  for (const auto& item : answer->SearchResultItems) {
    // Only the newest hit is carried; MessageCount still tells how many there were, as with g1 and
    // its three.
    ASSERT_EQ(item.MessageList.size(), 1u) << item.ConvId;
    items.push_back({item.ConvId, item.MessageCount, item.MessageList[0].ClientMsgID});
  }
  EXPECT_EQ(items, (std::vector<Item>{{"u3", 1, "u3-1"}, {"g1", 3, "g1-3"}, {"u2", 2, "u2-2"}}));
  // The sum of the counts, 1 + 3 + 2, and not the number of items. The command-session message in
  // u2 is in neither.
  EXPECT_EQ(answer->TotalCount, 6);
  EXPECT_EQ(statements->Count({"msg_conv_type_999"}), commandTable) << "the command conversation is not searched";
}

// With several conversations, one failed query costs only its own results: the search succeeds,
// and a log record names the conversation that is absent.
TEST_F(LocalSearchTest, AConversationWhoseQueryFailsIsLoggedAndLeftOut) {
  Conv(100, "u2", 3000);
  Conv(300, "odd", 4000);  // no message table of that type
  PutText(100, "u2", 1, "lunch");
  auto answer = engine->SearchLocalMessages(ctx, Everywhere({"lunch"}));
  ASSERT_TRUE(answer) << errs::Text(answer.error());
  ASSERT_EQ(answer->SearchResultItems.size(), 1u);
  EXPECT_EQ(answer->SearchResultItems[0].ConvId, "u2");
  auto warned = Records("search conversation message");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].fields["convId"], "odd");
}

// Both pull directions remember an end sequence per conversation and view. A search drops the
// entries of view 1 and must leave views 0 and 10 alone.
TEST_F(LocalSearchTest, SearchForgetsTheEndSequencesOfViewOneOnly) {
  Conv(100, "u2", 3000);
  PutText(100, "u2", 1, "lunch");
  const std::string id = engine->opaqueConvID(100, "u2");
  for (auto* memory : {&engine->messagePullForwardEndSeqMap(), &engine->messagePullReverseEndSeqMap()}) {
    // All three views get a value first, so a missing one afterwards can only have been removed by
    // the search.
    for (int view : {0, 1, 10}) memory->Store(id, view, 5);
  }
  ASSERT_TRUE(engine->SearchLocalMessages(ctx, InConv(100, "u2", {"lunch"})));
  for (auto* memory : {&engine->messagePullForwardEndSeqMap(), &engine->messagePullReverseEndSeqMap()}) {
    // The second part of the answer tells whether an entry exists.
    EXPECT_FALSE(memory->Load(id, 1).second);
    EXPECT_TRUE(memory->Load(id, 0).second);
    EXPECT_TRUE(memory->Load(id, 10).second);
  }
}

TEST_F(LocalSearchTest, CancelledWhileTheFirstQueryRunsAnswersTheCancellation) {
  // Has to be larger than kSearchConversationsAtOnce, or the limit on started queries below would
  // prove nothing.
  constexpr int kConversations = 30;
  for (int i = 0; i < kConversations; ++i) {
    const std::string id = "p" + std::to_string(i);
    Conv(100, id, 1000 + i);
    PutText(100, id, 1, "lunch");
  }
  db::testing::LikeProbe like;
  // Every query that reaches LIKE is held, not just the first, so none can finish before the
  // cancellation.
  like.parkEvery = true;
  ASSERT_TRUE(like.InstallOn(*store));

  auto [cancellable, cancel] = ccontext::WithCancel(ctx);
  // The search runs on its own thread with its own copy of the context, as this thread must stay
  // free to cancel it.
  auto search = std::async(std::launch::async, [&, c = cancellable] {
    return engine->SearchLocalMessages(c, Everywhere({"lunch"}));
  });
  // The order is the point of the test: wait until a query is parked inside the store, cancel, and
  // only then let it go on. Resuming first could let the search finish normally.
  ASSERT_EQ(like.started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  cancel();
  like.resume.set_value();
  ASSERT_EQ(search.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = search.get();
  ASSERT_FALSE(answer) << answer->TotalCount << " hits";
  // The caller gets the cancellation itself and not a partial result, unlike a conversation whose
  // query merely fails.
  EXPECT_TRUE(errs::Is(answer.error(), errs::Canceled())) << errs::Text(answer.error());
  EXPECT_LE(statements->SearchQueries(), kSearchConversationsAtOnce)
      << "only the queries started before the cancellation reached the store";
  // A cancelled query is no failed conversation, so it must not leave that warning.
  EXPECT_TRUE(Records("search conversation message").empty());
}

TEST_F(LocalSearchTest, CancelledBeforeTheCallSendsNoQuery) {
  Conv(100, "u2", 3000);
  PutText(100, "u2", 1, "lunch");
  auto [cancellable, cancel] = ccontext::WithCancel(ctx);
  cancel();
  // Both counts are taken after the setup, whose own statements are in the log too.
  const size_t ran = statements->Ran();
  const size_t likes = statements->SearchQueries();
  auto answer = engine->SearchLocalMessages(cancellable, Everywhere({"lunch"}));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(errs::Is(answer.error(), errs::Canceled())) << errs::Text(answer.error());
  EXPECT_EQ(statements->Ran(), ran);
  // Ran leaves out failed statements, while this count includes them, so a query that was sent and
  // refused would show here.
  EXPECT_EQ(statements->SearchQueries(), likes);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
