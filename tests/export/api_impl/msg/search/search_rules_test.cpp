// The rules of local search that need no store: the engine request of a conversation search, the
// business type of its result, name matching and filtering, and the path of a global search entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/logutil/sanitize.h"
#include "export/api_impl/msg/search/search_answer.h"
#include "export/api_impl/msg/search/search_global.h"
#include "export/api_impl/msg/search/search_messages.h"
#include "export/api_impl/msg/search/search_names.h"
#include "export/api_impl/msg/map/remind.h"
#include "export/api_impl/msg/send/map_seams.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_search {
namespace {

using nlohmann::ordered_json;
using Types = std::vector<int32_t>;
// Asked for whenever the search is not for files alone or media alone. The tests compare vectors,
// so the order counts as well.
const Types kTextTypes = {101, 106, 105, 110, 109};

// Leaves paging and time at their defaults; a test that is about them sets them itself.
vymodel::SearchParam Param(std::string keyword, int64_t mask, int32_t convType = 100) {
  vymodel::SearchParam p;
  p.keyword = std::move(keyword);
  p.bizTypeMask = mask;
  p.spaceId = "s1";
  p.convId = "u2";
  p.convType = convType;
  return p;
}

// The answer's log line is written from the results, not from their text: it must be what
// sanitising that text gives, for every shape a result takes (optional members left out, secrets
// and embedded pairs inside messages, damaged text, lists past the log's cut).
TEST(SearchAnswerLogForm, IsWhatSanitisingTheAnswerTextGives) {
  const auto message = [](int i, nlohmann::json extra) {
    nlohmann::json m = {{"msgId", "m" + std::to_string(i)}, {"timestamp", 1700000000000 + i}, {"isSelf", i % 2 == 0},
                        {"textElem", {{"text", "hello " + std::to_string(i)}}}, {"senderAvatar", nlohmann::json::object()}};
    // An empty {} arrives as a null value and adds nothing; an object adds its members or replaces
    // those of the same name.
    if (extra.is_object()) m.update(extra);
    return m;
  };
  const auto avatar = [](std::string objectId, std::string providerId, std::string objectKey) {
    vymodel::AvatarRef a;
    a.objectId = std::move(objectId);
    a.providerId = std::move(providerId);
    a.objectKey = std::move(objectKey);
    return a;
  };
  const auto item = [](int64_t biz, std::string convId, std::string showName, std::string spaceId,
                       vymodel::AvatarRef face, nlohmann::json list) {
    vymodel::SearchResultItem r;
    r.bizType = biz;
    r.nodeId = "node-1";
    r.spaceId = std::move(spaceId);
    r.convType = 100;
    r.convId = std::move(convId);
    r.count = list.is_array() ? static_cast<int64_t>(list.size()) : 3;
    r.showName = std::move(showName);
    r.avatar = std::move(face);
    r.list = std::move(list);
    return r;
  };
  // Sixty messages make a list longer than the log keeps, so the shortened form has to match as
  // well.
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 60; ++i) many.push_back(message(i, {}));
  // The damaged strings are split, as in "u\xff" "2", because a hex escape takes in all hex digits
  // that follow it. Written in one piece, the "2" would become part of the escape.
  const std::vector<std::pair<const char*, std::vector<vymodel::SearchResultItem>>> cases = {
      {"a plain page", {item(16, "u2", "", "s1", {}, nlohmann::json::array({message(1, {}), message(2, {})}))}},
      {"every optional member present",
       {item(1, "u2", "Peer", "s1", avatar("o1", "p1", "k1"), nlohmann::json::array({message(1, {})}))}},
      {"every optional member empty", {item(8, "", "", "", avatar("", "p1", "k1"), nlohmann::json::array())}},
      {"secrets and embedded pairs in messages",
       {item(1, "u2", "Peer", "s1", {}, nlohmann::json::array({message(1, {{"token", "t0p"}, {"ex", "a=1&password=hunter2"}}),
                                                              message(2, {{"nested", {{"accessToken", {1, 2}}}}})}))}},
      {"damaged text and other kinds of value",
       {item(1, "u\xff" "2", "Pe\xc3" "er", "s\x80", avatar("o\xfe", "p", "k"),
             nlohmann::json::array({message(1, {{"none", nullptr}, {"ratio", 0.5}, {"big", UINT64_MAX}}),
                                    message(2, {{"unicode", "\u00e9t\u00e9 \u2603"}})}))}},
      {"a page past the cut", {item(16, "u2", "", "s1", {}, many)}},
      {"several results, the cut inside the second",
       {item(1, "a", "A", "s1", {}, nlohmann::json::array({message(1, {})})),
        item(1, "b", "B", "s1", {}, many), item(1, "c", "C", "s1", {}, nlohmann::json::array())}},
  };
  for (const auto& [name, items] : cases) {
    SCOPED_TRACE(name);
    // The right side is the definition: write the whole answer, then sanitise it. The direct form
    // must equal it character for character, so a change to either the writer or the sanitiser has
    // to be carried over.
    EXPECT_EQ(searchResultsLogForm(items), logutil::SanitizePayload(jsonx::Write(items)));
    // The same comparison for results grouped by type, with the items of the case both first and
    // last, so that what one group holds is also tested for its effect on the groups after it.
    const SearchResultsByType byType = {{"1", items}, {"2", {item(2, "g", "G", "s1", {}, nlohmann::json::array())}},
                                        {"8", items}};
    EXPECT_EQ(searchResultsLogForm(byType), logutil::SanitizePayload(jsonx::Write(byType)));
  }
}

// The result has two layers: the outer one holds a request or an error, the inner one is empty
// when the search is to be skipped without an error. Media alone (16) and files alone (8) may be
// searched without a keyword; other masks are skipped then, 24 = 8 + 16 included. With a keyword,
// a mixed mask falls back to the text types.
TEST(SearchParamsRule, ModesSkipsAndDefaults) {
  struct Case {
    const char* name;
    vymodel::SearchParam param;
    bool skipped;
    Types types;
    std::vector<std::string> keywords;
  };
  const std::vector<Case> cases = {
      {"media without keyword", Param("", 16), false, {102, 104}, {}},
      {"media with keyword", Param(" cat ", 16), false, {102, 104}, {"cat"}},
      {"files without keyword", Param("", 8), false, {105}, {}},
      {"files and media without keyword", Param("", 24), true, {}, {}},
      {"files and media with keyword", Param("cat", 24), false, kTextTypes, {"cat"}},
      {"messages without keyword", Param("  ", 1), true, {}, {}},
      {"messages and media", Param("cat", 17), false, kTextTypes, {"cat"}},
      {"mask 0 with keyword", Param("cat", 0), false, kTextTypes, {"cat"}},
      {"own-command conversation", Param("", 16, 999), true, {}, {}},
      {"keyword holding wildcards stays one entry", Param("50%_'--", 1), false, kTextTypes, {"50%_'--"}},
  };
  for (const auto& c : cases) {
    auto built = buildSearchLocalMessagesParams(&c.param);
    ASSERT_TRUE(built.has_value()) << c.name;
    // `built->has_value()` asks the inner layer. Conversation type 999 is skipped even with mask
    // 16, which needs no keyword elsewhere.
    EXPECT_EQ(!built->has_value(), c.skipped) << c.name;
    if (!*built) continue;
    EXPECT_EQ((*built)->MessageTypeList, c.types) << c.name;
    // The keyword is trimmed but neither split nor escaped: "50%_'--" stays a single entry with
    // its wildcards.
    EXPECT_EQ((*built)->KeywordList, c.keywords) << c.name;
    EXPECT_EQ((*built)->ConvId, "u2") << c.name;
  }
}

TEST(SearchParamsRule, PageDefaultsAndTimeWindow) {
  auto p = Param("cat", 1);
  p.timeBegin = 1700;
  p.timePeriod = 60;
  auto built = buildSearchLocalMessagesParams(&p);
  ASSERT_TRUE(built && *built);
  // Paging that was not set becomes page 1 with 200 entries. The time window is passed on
  // unchanged.
  EXPECT_EQ((*built)->PageIndex, 1);
  EXPECT_EQ((*built)->Count, 200);
  EXPECT_EQ((*built)->SearchTimePosition, 1700);
  EXPECT_EQ((*built)->SearchTimePeriod, 60);
  p.pageIndex = 3;
  p.count = 20;
  built = buildSearchLocalMessagesParams(&p);
  EXPECT_EQ((*built)->PageIndex, 3);
  EXPECT_EQ((*built)->Count, 20);
}

TEST(SearchParamsRule, BlankConvIdOrNoParamsIsArgsError) {
  auto p = Param("cat", 1);
  p.convId = "  ";
  // The casts give both pointers one type, which the braced list needs. A blank conversation id
  // and missing parameters must end in the same error.
  for (const vymodel::SearchParam* param : {static_cast<const vymodel::SearchParam*>(&p), static_cast<const vymodel::SearchParam*>(nullptr)}) {
    auto built = buildSearchLocalMessagesParams(param);
    ASSERT_FALSE(built.has_value());
    errcode::CompatErrorPtr compat;
    // Asserted, because the next line reads through the pointer it fills.
    ASSERT_TRUE(errcode::AsCompatError(built.error(), &compat));
    EXPECT_EQ(compat->Code, errcode::kArgs);
  }
}

TEST(SearchResultRule, BizTypeOfMask) {
  // Bit 1 wins over the others, as in 25 = 16 + 8 + 1, which gives 1. Without it files win over
  // media, so 24 gives 8, and 16 remains only when it stands alone. An empty mask counts as
  // messages.
  const std::vector<std::pair<int64_t, int64_t>> cases = {{16, 16}, {8, 8},  {24, 8}, {1, 1},
                                                          {17, 1},  {9, 1},  {25, 1}, {0, 1}};
  for (auto [mask, biz] : cases) EXPECT_EQ(searchResultBizType(mask), biz) << "mask " << mask;
}

TEST(SearchResultRule, SpaceFromMessagesElseSearch) {
  std::vector<vymodel::Message> msgs(2);
  // The first message has no space on purpose: the search must go on to the next one that has, and
  // trim it. Only without such a message does the space of the search itself apply.
  msgs[1].spaceId = " s2 ";
  EXPECT_EQ(searchResultSpaceId(" s1 ", msgs), "s2");
  EXPECT_EQ(searchResultSpaceId(" s1 ", {}), "s1");
}

// A result page holds one conversation: its row (remind settings) is read once for the page, and a
// remind batch the caller opened is left open.
TEST(SearchResultRule, APageReadsItsConversationRowOnce) {
  int reads = 0;
  // Replaces the reading of a conversation row by a counter. The function holds references to
  // locals of this test, so it must be removed again before the test ends.
  msg_send::installMapSeam(
      &msg_send::MapSeams::readConvRemind,
      std::function<std::optional<msg_map::ConvRemindSnap>(core::CoreInstance*, int32_t, std::string_view)>(
          [&](core::CoreInstance*, int32_t type, std::string_view id) -> std::optional<msg_map::ConvRemindSnap> {
            ++reads;
            // The row asked for is that of the other side, "u2", although the messages also name
            // "me" as receiver.
            EXPECT_EQ(std::pair(type, id), std::pair(100, std::string_view("u2")));
            return msg_map::ConvRemindSnap{0, "Bob"};
          }));
  auto inst = std::make_shared<core::CoreInstance>(nullptr, "0000ab01");
  conversation_msg::SearchLocalMessagesCallback found;
  found.SearchResultItems.resize(1);
  // Five messages of one conversation: read message by message, the row would be fetched five
  // times.
  for (int i = 0; i < 5; ++i) {
    sdk_struct::MsgStruct m;
    m.ClientMsgID = "c" + std::to_string(i);
    m.SessionType = 100;
    m.SendID = "u2";
    m.RecvID = "me";
    m.ContentType = 101;
    m.Status = 2;
    m.TextElem.emplace();
    m.TextElem->Text = "hi";
    found.SearchResultItems[0].MessageList.push_back(m);
  }
  auto mapped = mapSearchLocalResult(inst.get(), Param("hi", 1), found);
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped[0].list.size(), 5u);
  EXPECT_EQ(reads, 1);
  // The mapping opened a batch for itself and must close it, or later calls would go on using the
  // remembered row.
  EXPECT_EQ(msg_map::currentRemindBatch(), nullptr);

  // Now the caller owns the batch. The mapping has to use it and leave it open, since the caller
  // may have more pages to map under it. The row is read once more, because the batch before has
  // ended: 2 reads in all.
  msg_map::beginRemindBatch();
  (void)mapSearchLocalResult(inst.get(), Param("hi", 1), found);
  EXPECT_NE(msg_map::currentRemindBatch(), nullptr);
  msg_map::endRemindBatch();
  EXPECT_EQ(reads, 2);
  // An empty function takes the counter out again; decltype names the type of the seam, so it need
  // not be spelled out a second time.
  msg_send::installMapSeam(&msg_send::MapSeams::readConvRemind, decltype(msg_send::MapSeams::readConvRemind){});
}

// The name is lower-cased here but the keyword is not, so callers must pass it in lower case. A
// blank name, or one that is only the conversation id apart from blanks and case, is no hit: " U1
// " for "u1" does not match "u". An empty keyword hits a real name.
TEST(NameMatchRule, HitRules) {
  struct Case {
    const char* name;
    const char* convId;
    const char* keyword;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"Alice Smith", "u1", "alice", true},  {"alice", "u1", "ALICE", false},  // keyword arrives lower-cased
      {"  ", "u1", "", false},               {"u1", "u1", "u1", false},        {" U1 ", "u1", "u", false},
      {"Bob", "u1", "", true},               {"Bobby", "u1", "obb", true},     {"Bob", "u1", "alice", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchableNameHit(c.name, c.convId, c.keyword), c.hit) << c.name << "/" << c.keyword;
  }
}

// The type is a JSON value and not an integer, so that a test can also pass it as a floating-point
// number or as text.
ordered_json Item(ordered_json type, const char* id, const char* show, const char* origin = "") {
  return ordered_json{{"convType", type}, {"convId", id}, {"showName", show}, {"originName", origin}};
}

TEST(NameMatchRule, ItemKindsAndTypeForms) {
  // The original name is searched for type 100 only; the group below has the same one and is not
  // found by it.
  EXPECT_TRUE(convListItemMatchesKeyword(Item(100, "u1", "Remark", "nickname"), "nick"));
  EXPECT_FALSE(convListItemMatchesKeyword(Item(101, "g1", "Group", "nickname"), "nick"));
  EXPECT_TRUE(convListItemMatchesKeyword(Item(101, "g1", "Group", ""), "grou"));
  EXPECT_TRUE(convListItemMatchesKeyword(Item(200, "memos", "My memos"), "memo"));
  // Type 201 is left out whatever its name: "Notes" does contain "note".
  EXPECT_FALSE(convListItemMatchesKeyword(Item(201, "notification", "Notes"), "note"));
  EXPECT_TRUE(convListItemMatchesKeyword(Item(100.0, "u1", "Remark"), "rem"));
  EXPECT_TRUE(convListItemMatchesKeyword(Item(int64_t{100}, "u1", "Remark"), "rem"));
  // A number counts in its integer and floating-point forms, but the text "100" is no type.
  EXPECT_FALSE(convListItemMatchesKeyword(Item("100", "u1", "Remark"), "rem"));
}

TEST(NameMatchRule, FilterKeepsOrderKindsAndMemosFlag) {
  const std::vector<ordered_json> items = {Item(101, "g1", "Alpha team"), Item(200, "memos", "Memos"),
                                           Item(100, "u1", "Zed", "alpha"), Item(201, "notification", "Alpha"),
                                           Item(100, "u2", "u2")};
  auto ids = [](const std::vector<ordered_json>& xs) {
    std::vector<std::string> out;
    for (const auto& x : xs) out.push_back(x["convId"]);
    return out;
  };
  // An empty keyword keeps the order and even "u2", whose name is only its id. The item of type
  // 201 is dropped nevertheless.
  EXPECT_EQ(ids(filterSearchLocalFrdAndGrpConv(items, "", true)), (std::vector<std::string>{"g1", "memos", "u1", "u2"}));
  // The flag concerns the memos item alone; the others stay in place.
  EXPECT_EQ(ids(filterSearchLocalFrdAndGrpConv(items, "", false)), (std::vector<std::string>{"g1", "u1", "u2"}));
  // The keyword is trimmed and lower-cased here, before names are matched. "u1" is found by its
  // original name "alpha", not by "Zed".
  EXPECT_EQ(ids(filterSearchLocalFrdAndGrpConv(items, " ALPHA ", true)), (std::vector<std::string>{"g1", "u1"}));
  // The only item that could match has its own id as its name, which is no name to search by.
  EXPECT_TRUE(filterSearchLocalFrdAndGrpConv(items, "u2", true).empty());
}

TEST(NameResultRule, ItemToResult) {
  ordered_json item = Item(100, "u1", "Remark", "nick");
  item["spaceId"] = " s1 ";
  // The key is a number here and must come out as the text "7", since the field of the result is a
  // string.
  item["avatar"] = {{"providerId", "p"}, {"objectKey", 7}};
  auto r = convListItemToSearchResultItem(item, 4, "n1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bizType, 4);
  EXPECT_EQ(r->nodeId, "n1");
  EXPECT_EQ(r->spaceId, "s1");
  EXPECT_EQ(r->count, 1);
  EXPECT_EQ(r->avatar.objectKey, "7");
  // The result carries the list item itself as its single entry, which is why the count is 1.
  ASSERT_EQ(r->list.size(), 1u);
  EXPECT_EQ(r->list[0]["originName"], "nick");
  EXPECT_EQ(r->list[0]["convId"], "u1");
  // An item without a conversation id leads nowhere when opened, so it gives no result.
  EXPECT_FALSE(convListItemToSearchResultItem(ordered_json{{"convType", 100}}, 4, "n1"));
}

TEST(GlobalSearchRule, ConvPathOfEntry) {
  auto entry = [](int32_t type, const char* id) {
    conversation_msg::SearchByConversationResult e;
    e.ConvType = type;
    e.ConvId = id;
    return e;
  };
  using Path = std::pair<int32_t, std::string>;
  EXPECT_EQ(convPathFromSearchConversation("me", entry(101, "g1")), (Path{101, "g1"}));
  // Type 0 with an id is taken as a conversation with a peer.
  EXPECT_EQ(convPathFromSearchConversation("me", entry(0, "u9")), (Path{100, "u9"}));
  // The id "memos" decides over the type: 100 becomes 200.
  EXPECT_EQ(convPathFromSearchConversation("me", entry(100, "memos")), (Path{200, "memos"}));
  // Type 202 needs no id from the entry; a missing one is filled in as "announce".
  EXPECT_EQ(convPathFromSearchConversation("me", entry(202, "")), (Path{202, "announce"}));

  // With neither type nor id, the path is taken from the first message. For type 100 it is the
  // other side: the receiver of an own message, the sender of a foreign one. For type 101 it is
  // the group.
  auto blank = entry(0, " ");
  sdk_struct::MsgStruct m;
  m.SessionType = 100;
  m.SendID = "me";
  m.RecvID = "u3";
  blank.MessageList = {m};
  EXPECT_EQ(convPathFromSearchConversation("me", blank), (Path{100, "u3"}));
  blank.MessageList[0].SendID = "u4";
  EXPECT_EQ(convPathFromSearchConversation("me", blank), (Path{100, "u4"}));
  blank.MessageList[0].SessionType = 101;
  // SendID is still "u4" here, so the result also shows that a group message goes by its GroupID
  // and not by its sender.
  blank.MessageList[0].GroupID = "g7";
  EXPECT_EQ(convPathFromSearchConversation("me", blank), (Path{101, "g7"}));
}

TEST(GlobalSearchRule, RequestCarriesKeywordAsData) {
  auto files = globalSearchParams("s1", "a%b", 8);
  EXPECT_EQ(files.MessageTypeList, (Types{105}));
  EXPECT_EQ(files.KeywordList, (std::vector<std::string>{"a%b"}));
  EXPECT_EQ(files.PageIndex, 1);
  EXPECT_EQ(files.Count, 200);
  // Empty on purpose, as the request covers no single conversation. The conversation search
  // refuses a blank id, so the two kinds of request cannot share that check.
  EXPECT_EQ(files.ConvId, "");
  EXPECT_EQ(globalSearchParams("s1", "x", 1).MessageTypeList, kTextTypes);
}

}  // namespace
}  // namespace pc::api_impl::msg_search
