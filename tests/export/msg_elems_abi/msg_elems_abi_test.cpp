// Pushed messages of every element kind reach the host as OnMessageReceived with their elements;
// pushed recall commands turn the stored message into a recalled one; the list item previews the
// latest message of each kind.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "export/api_impl/msg/map/msg_to_host.h"
#include "signed_in_suite.h"
#include "tools/jsonx/jsonx.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

// Drives the library end to end against a development node: a test registers a conversation
// detail, pushes planned messages over the node's socket, then waits for the events the library
// raises and compares their JSON. Received follows single messages, ItemPreviewing follows the
// conversation list, and StoredMapped goes round the events to read the account's database. The
// static host is shared by the tests, so they keep to different conversation and message ids.
// Details are set before the push, since expected previews such as "Mia: [Folder]docs" begin with
// showName.
constexpr const char* kElemsAccount = "acc-elems";

class ElementsThroughTheLibrary : public SignedInSuite<ElementsThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kElemsAccount;

 protected:

  static void Detail(int32_t convType, const std::string& convId, const std::string& showName) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = convType;
    vo.convId = convId;
    vo.showName = showName;
    host->node().messaging().details().Set(vo, devnode::DetailAnswer{});
  }
  // A message of `contentType` from the peer of a single chat (or a member of a group).
  static devnode::MsgPlan From(const std::string& convId, const std::string& msgId, int32_t contentType,
                               const json& content, int32_t convType = 100) {
    devnode::MsgPlan m;
    m.convId = convId;
    m.convType = convType;
    m.clientMsgID = msgId;
    m.contentType = contentType;
    m.content = jsonx::Raw{content.dump()};
    // In a group convId names the group, so the sender has to be given separately. In a single
    // chat convId is already the peer, and the account is filled in as the receiver instead.
    if (convType == 101) m.sendID = "member-1";
    else m.recvID = kElemsAccount;
    return m;
  }
  // Takes at least one message, because the operation id is built from the first. The ASSERT
  // leaves this helper alone on failure; the calling test carries on and then fails at its next
  // wait.
  static void Push(std::vector<devnode::MsgPlan> msgs) {
    devnode::PushPlan push;
    push.spaceId = "main";
    // Has to run before the move below, which empties msgs. A push that starts with "e-pic" gets
    // the id "op-e-pic".
    push.operationID = "op-" + msgs.front().clientMsgID;
    push.msgs = std::move(msgs);
    ASSERT_TRUE(host->node().wss().Push(push));
  }
  // Matches on msgId because one push can carry several messages, each awaited by its own call.
  // Gives a null json when no matching event turns up, which callers test with is_null or
  // contains.
  static json Received(const std::string& msgId) {
    auto e = host->WaitForEventWhere("OnMessageReceived", [&](const Envelope& env) {
      // With exceptions turned off, malformed data parses to a discarded value, which is_object
      // rejects, so such an event is skipped instead of ending the test.
      auto j = json::parse(env.data(), nullptr, false);
      return j.is_object() && j.value("msgId", "") == msgId;
    });
    return e ? json::parse(e->data()) : json();
  }
  // The first list item of the conversation whose preview is `text`, waited for.
  static json ItemPreviewing(const std::string& convId, const std::string& text) {
    // Filled from inside the predicate, because the wait returns the whole event and not the item
    // that matched. It stays null if the wait runs out, and callers check for that.
    json found;
    host->WaitForEventWhere("OnFolderConvListChanged", [&](const Envelope& e) {
      auto payload = json::parse(e.data(), nullptr, false);
      if (!payload.is_object()) return false;
      for (const auto& item : payload.value("convList", json::array())) {
        // The contains check must come first: item is const, and operator[] on a const json with a
        // missing key is undefined behaviour. The text has to match in full, including any sender
        // prefix.
        if (item.value("convId", "") == convId && item.contains("lastMsgText") &&
            item["lastMsgText"].value("text", "") == text) {
          found = item;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // A recall command of the node: type 2101 from the system, naming the message and the recaller.
  static devnode::MsgPlan RecallOf(const std::string& convId, const std::string& msgId, const std::string& revoker,
                                   int64_t time, int32_t convType = 100) {
    // The command is a message with an id of its own, "recall-r-text" for the target "r-text"; the
    // target's id travels in the content, so the two cannot be confused.
    devnode::MsgPlan m = From(convId, "recall-" + msgId, 2101,
                              {{"clientMsgID", msgId}, {"revokerID", revoker}, {"revokeTime", time}}, convType);
    m.msgFrom = 200;
    return m;
  }
  // The stored message read from the account's database, mapped here as the library maps it.
  static std::optional<vymodel::Message> StoredMapped(int32_t convType, const std::string& convId,
                                                      const std::string& msgId) {
    std::filesystem::path dbPath;
    // Searches the whole tree under the base directory, so the test does not depend on the folder
    // layout. If several files carried this name, the last one visited would be used.
    for (const auto& f : std::filesystem::recursive_directory_iterator(host->baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") dbPath = f.path();
    }
    sqlite3* db = nullptr;
    // Opening read-only keeps the test from creating or changing the file the library works on.
    // SQLite can hand back a handle even when opening fails, hence the close on this path; closing
    // the null handle of an empty path does nothing.
    if (dbPath.empty() || sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return std::nullopt;
    }
    // The library may be writing to the same database, so a locked table is retried for up to five
    // seconds before the read fails.
    sqlite3_busy_timeout(db, 5000);
    // There is a table per conversation type, and a table name cannot be a bound parameter, so it
    // is joined into the text; the message id is bound. The column order here fixes the indexes 0
    // to 6 read below.
    const std::string sql = "SELECT send_id, session_type, content_type, status, content, local_ex, ex FROM "
                            "msg_conv_type_" + std::to_string(convType) + " WHERE client_msg_id = ?";
    sqlite3_stmt* s = nullptr;
    std::optional<sdk_struct::MsgStruct> msg;
    // If the statement cannot be prepared, for instance because the table does not exist yet, msg
    // stays empty and the caller gets nullopt. Finalizing the null statement afterwards is
    // harmless.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, msgId.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) {
        const auto text = [&](int i) {
          // SQLite returns a null pointer for a NULL column, and building a std::string from null
          // is undefined, so NULL becomes an empty string.
          const auto* t = sqlite3_column_text(s, i);
          return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        msg.emplace();
        msg->ClientMsgID = msgId;
        msg->SendID = text(0);
        msg->SessionType = sqlite3_column_int(s, 1);
        msg->ContentType = sqlite3_column_int(s, 2);
        msg->Status = sqlite3_column_int(s, 3);
        msg->Content = text(4);
        msg->LocalEx = text(5);
        msg->Ex = text(6);
        // Text (101) and types from 1000 up get their element parsed; anything between stays
        // without one. To check another kind through this helper, such as a picture (102), add its
        // parsing here first.
        if (msg->ContentType == 101) {
          sdk_struct::TextElem t;
          if (!jsonx::Read(msg->Content, t)) msg->TextElem = t;
        } else if (msg->ContentType >= 1000) {
          sdk_struct::NotificationElem n;
          if (!jsonx::Read(msg->Content, n)) msg->NotificationElem = n;
        }
      }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (!msg) return std::nullopt;
    api_impl::msg_map::HostMapInput in;
    in.loginUserId = kElemsAccount;
    in.convType = convType;
    in.convId = convId;
    // The mapper gets a pointer into the local optional, and the result is returned by value.
    return api_impl::msg_map::msgStructToVYMessage(&*msg, in);
  }
  static std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }

};

TEST_F(ElementsThroughTheLibrary, MediaLocationFileAndCustomElements) {
  Detail(100, "peer-media", "Mia");
  // The three sizes name their object differently: the source has an objectId, the others a uuid.
  // The checks below expect both to arrive as objectId, with the blanks around " u-big " removed.
  const json picture = {{"sourcePicture", {{"objectId", "o-src"}, {"width", 800}, {"height", 600}, {"size", 9}, {"url", "https://cdn/s"}}},
                        {"bigPicture", {{"uuid", " u-big "}, {"width", 400}, {"height", 300}, {"size", 5}}},
                        {"snapshotPicture", {{"uuid", "u-snap"}, {"width", 80}, {"height", 60}, {"size", 1}}}};
  const json sound = {{"uuid", "u-snd"}, {"sourceUrl", "https://cdn/a.m4a"}, {"duration", 4}, {"dataSize", 7}};
  const json location = {{"title", "Pier"}, {"description", "Dock 4"}, {"longitude", 13.5}, {"latitude", 52.25}};
  const json file = {{"fileName", "docs"}, {"fileSize", 12}, {"uuid", "u-dir"}};
  // The custom fields are a JSON document stored as a string inside the content, hence the inner
  // dump. The next value holds plain words instead: it is expected with an empty customId, the
  // description as summary and the words as customData.
  const json envelope = {{"data", json{{"customId", "poll"}, {"summary", "Lunch?"}, {"customData", {{"q", 1}}}}.dump()}};
  const json plainCustom = {{"data", "just words"}, {"description", "a note"}};
  auto folder = From("peer-media", "e-folder", 105, file);
  // The content type stays 105, and this marker in ex is what makes the host see element type 17
  // with a folderElem and no fileElem.
  folder.ex = R"({"vyElemType":17})";
  Push({From("peer-media", "e-pic", 102, picture), From("peer-media", "e-snd", 103, sound),
        From("peer-media", "e-loc", 109, location), folder, From("peer-media", "e-env", 110, envelope),
        From("peer-media", "e-plain", 110, plainCustom)});

  const json pic = Received("e-pic");
  ASSERT_TRUE(pic.contains("imageElem")) << pic.dump();
  EXPECT_EQ(pic["elemType"], 3);
  EXPECT_EQ(pic["imageElem"]["originImage"]["objectId"], "o-src");
  EXPECT_EQ(pic["imageElem"]["originImage"]["url"], "https://cdn/s");
  EXPECT_EQ(pic["imageElem"]["largeImage"]["objectId"], "u-big");
  EXPECT_EQ(pic["imageElem"]["thumbImage"]["objectId"], "u-snap");
  EXPECT_EQ(pic["imageElem"]["thumbImage"]["width"], 80);

  const json snd = Received("e-snd");
  EXPECT_EQ(snd["soundElem"]["url"], "https://cdn/a.m4a") << snd.dump();
  EXPECT_EQ(snd["soundElem"]["objectId"], "u-snd");

  const json loc = Received("e-loc");
  EXPECT_EQ(loc["locationElem"], json({{"title", "Pier"}, {"desc", "Dock 4"}, {"longitude", 13.5}, {"latitude", 52.25}}));

  const json dir = Received("e-folder");
  EXPECT_EQ(dir["elemType"], 17) << dir.dump();
  EXPECT_FALSE(dir.contains("fileElem"));
  EXPECT_EQ(dir["folderElem"]["fileName"], "docs");
  EXPECT_EQ(dir["folderElem"]["fileSize"], 12);

  const json env = Received("e-env");
  EXPECT_EQ(env["customElem"], json({{"customId", "poll"}, {"summary", "Lunch?"}, {"customData", {{"q", 1}}}})) << env.dump();
  const json plain = Received("e-plain");
  EXPECT_EQ(plain["customElem"], json({{"customId", ""}, {"summary", "a note"}, {"customData", "just words"}}));

  // The list previews the latest of them: a custom message cut at 30 characters.
  const json longCustom = {{"data", json{{"summary", Repeat("x", 31)}}.dump()}};
  // Pushed on its own, as are the two after it, because the list previews just the latest message.
  // 31 letters go in and 30 are expected, so the prefix "Mia: " does not count towards the limit.
  Push({From("peer-media", "e-long", 110, longCustom)});
  EXPECT_FALSE(ItemPreviewing("peer-media", "Mia: " + Repeat("x", 30)).is_null());
  // The data is valid JSON without a summary, so the preview falls back to a fixed text.
  Push({From("peer-media", "e-nosum", 110, json{{"data", "{}"}})});
  EXPECT_FALSE(ItemPreviewing("peer-media", "Mia: [New message]").is_null());
  // The first push copied the plan, so it can be reused; the new id makes this a different message
  // from "e-folder".
  folder.clientMsgID = "e-folder2";
  Push({folder});
  EXPECT_FALSE(ItemPreviewing("peer-media", "Mia: [Folder]docs").is_null());
}

TEST_F(ElementsThroughTheLibrary, AnnouncementsAndTemplates) {
  Detail(101, "grp-ann", "Crew");
  const auto announcement = [](const json& detail) { return json{{"detail", detail.dump()}}; };
  // Each "é" takes two bytes in UTF-8, so this is 200 characters but 400 bytes. It must come
  // through whole, which shows the limit counts characters; one more letter is cut off and sets
  // hasMore.
  const std::string exact = Repeat("é", 200);
  Push({From("grp-ann", "a-200", 1519, announcement({{"content", exact}}), 101),
        From("grp-ann", "a-201", 1519, announcement({{"content", exact + "z"}}), 101),
        From("grp-ann", "a-group", 1519, announcement({{"group", {{"notification", " Rules "}}}}), 101)});
  const json a200 = Received("a-200");
  EXPECT_EQ(a200["elemType"], 11);
  EXPECT_EQ(a200["noticeElem"]["text"], exact);
  EXPECT_FALSE(a200["noticeElem"].value("hasMore", false));
  EXPECT_FALSE(a200.contains("tipsElem"));
  const json a201 = Received("a-201");
  EXPECT_EQ(a201["noticeElem"]["text"], exact);
  EXPECT_TRUE(a201["noticeElem"].value("hasMore", false));
  EXPECT_EQ(Received("a-group")["noticeElem"]["text"], "Rules");
  EXPECT_FALSE(ItemPreviewing("grp-ann", "Announcement: Rules").is_null());

  // A notification whose key has two placeholders; the link after a surrogate pair counts it as two.
  Detail(100, "peer-note", "Nora");
  // The key selects the template and the named actions fill its placeholders, so "plain" is not
  // used. The first action has no url and yields no link, which leaves one action in the result.
  const json filled = {{"i18nText", "cmn_qr_valid"},
                       {"text", "plain"},
                       {"i18nActions", {{{"name", "days"}, {"text", "😀7"}}, {{"name", "date"}, {"text", "May 1"}, {"url", "https://d"}}}}};
  // The key has no translation, so the given text is used, and the end of 99 is cut back to 5, the
  // length of "Hello".
  const json untranslated = {{"i18nText", "no_such_key"}, {"text", "Hello"}, {"actions", {{{"start", 0}, {"end", 99}, {"type", 0}}}}};
  Push({From("peer-note", "n-tmpl", 1401, json{{"detail", filled.dump()}}),
        From("peer-note", "n-plain", 1401, json{{"detail", untranslated.dump()}})});
  const json tmpl = Received("n-tmpl");
  EXPECT_EQ(tmpl["elemType"], 10);
  EXPECT_EQ(tmpl["tipsElem"]["text"], "This QR code is valid for 😀7 days (before May 1)") << tmpl.dump();
  ASSERT_EQ(tmpl["tipsElem"]["actions"].size(), 1u);
  // "This QR code is valid for " takes 26 units, the emoji 2, "7" 1 and " days (before " 14,
  // giving 43; "May 1" adds 5 for the end at 48. Counting code points would give 42.
  EXPECT_EQ(tmpl["tipsElem"]["actions"][0]["start"], 43);
  EXPECT_EQ(tmpl["tipsElem"]["actions"][0]["end"], 48);
  EXPECT_EQ(tmpl["tipsElem"]["actions"][0]["content"]["url"], "https://d");
  const json plainNote = Received("n-plain");
  EXPECT_EQ(plainNote["tipsElem"]["text"], "Hello");
  EXPECT_EQ(plainNote["tipsElem"]["actions"], json::parse(R"([{"start":0,"end":5,"type":0}])"));
  // Notifications preview without the sender's name.
  EXPECT_FALSE(ItemPreviewing("peer-note", "Hello").is_null());
}

TEST_F(ElementsThroughTheLibrary, RecallCommandsRecallTheStoredMessage) {
  Detail(100, "peer-rec", "Rex");
  Push({From("peer-rec", "r-text", 101, {{"text", "oops"}})});
  // The message must have arrived before it is recalled, since the command refers to it by id.
  ASSERT_FALSE(Received("r-text").is_null());
  Push({RecallOf("peer-rec", "r-text", "peer-rec", 1700000000123)});
  // The list shows the recall sentence without the sender's name.
  EXPECT_FALSE(ItemPreviewing("peer-rec", "The sender recalled a message").is_null());
  auto recalled = StoredMapped(100, "peer-rec", "r-text");
  ASSERT_TRUE(recalled);
  // Here the peer recalls its own message and the status is 6; below, "admin-9" recalls one from
  // "member-1" and it is 7. The recalled text keeps its textElem and gains a tipsElem.
  EXPECT_EQ(recalled->status, 6);
  ASSERT_TRUE(recalled->textElem && recalled->tipsElem);
  EXPECT_EQ(recalled->textElem->text, "oops");
  EXPECT_EQ(recalled->tipsElem->text, "The sender recalled a message");
  EXPECT_EQ(recalled->tipsElem->revokeTime, 1700000000123);

  Detail(101, "grp-rec", "Deck");
  Push({From("grp-rec", "r-ann", 1519, json{{"detail", json{{"content", "Meeting"}}.dump()}}, 101)});
  ASSERT_FALSE(Received("r-ann").is_null());
  Push({RecallOf("grp-rec", "r-ann", "admin-9", 1700000000999, 101)});
  // Without a list event to wait for here, the database is polled until the recall is written; a
  // single read could still find the old status.
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    auto m = StoredMapped(101, "grp-rec", "r-ann");
    return m && m->status == 7;
  }));
  auto ann = StoredMapped(101, "grp-rec", "r-ann");
  EXPECT_EQ(ann->elemType, 11);
  // Unlike the recalled text, a recalled announcement gets no tipsElem and keeps its type and
  // wording; the status alone marks the recall.
  EXPECT_FALSE(ann->tipsElem);
  ASSERT_TRUE(ann->noticeElem);
  EXPECT_EQ(ann->noticeElem->text, "Meeting");
}

}  // namespace
}  // namespace pc::hostsim
