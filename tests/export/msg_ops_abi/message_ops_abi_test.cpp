// A host reads, deletes, revokes, forwards, collects and clears messages and lists a folder; the
// calls over several items go on after a failure and answer the last one.
#include <filesystem>
#include <fstream>
#include <map>

#include "msg_ops_host.h"
#include "protocol/runtime/codec.h"

namespace pc::hostsim::msg_ops_abi {
namespace {

// Each test makes a call through the library and then compares up to three places: the answer
// envelope, the account's own database, and the requests the node logged. The helpers here read
// the database and the decrypted send frames; pushing, calling and listing posts come from the
// base. Tests keep apart by using their own conversation and message ids, but the exact post
// counts also need a node log that holds no earlier request on that route.
class MessageOpsThroughTheLibrary : public MsgOpsHost<MessageOpsThroughTheLibrary> {
 public:
  // The base reads this as Suite::kAccount when it fills in senders and receivers, so it has to
  // stay public under this name.
  static constexpr const char* kAccount = "acc-ops";

 protected:
  // Keeps two outcomes apart: a deleted message still has its row, with status 4, while a cleaned
  // conversation leaves no row and gives -1.
  static int StoredStatus(int32_t type, const std::string& id) {
    auto row = send_abi::Stored(*host, type, id);
    return row ? row->status : -1;
  }
  // The conversation row's self-clear server sequence; -1 without a row.
  static int64_t SelfClearSeq(const std::string& convId) {
    std::filesystem::path dbPath;
    // The walk does not stop at a match, so with several databases of this name under the base
    // directory the last one visited is used.
    for (const auto& f : std::filesystem::recursive_directory_iterator(host->baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") dbPath = f.path();
    }
    sqlite3* db = nullptr;
    // Stays -1 also when the file is not found, cannot be opened or the query does not prepare, so
    // -1 alone does not prove that the row is absent.
    int64_t out = -1;
    // Opened read-only, so looking at the store can neither change it nor create an empty
    // database.
    if (!dbPath.empty() && sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      // The signed-in library uses the same file; wait up to five seconds for a lock instead of
      // failing at once as busy.
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT self_clear_t_seq FROM local_conversations_v2 WHERE conv_id = ? AND conv_type = 100",
                             -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, convId.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) out = sqlite3_column_int64(s, 0);
      }
      // Has to come before the close, which refuses a connection with open statements. A failed
      // prepare leaves s null, and finalizing null does nothing.
      sqlite3_finalize(s);
    }
    // Runs after a failed open too, because SQLite usually hands out a handle even then; closing
    // null is harmless.
    sqlite3_close(db);
    return out;
  }
  // Gives 0 for a message without a server sequence. Use it only for a message MsgGetLocal can
  // answer: value() throws when the data is not an object.
  static int64_t SeqOf(int32_t type, const std::string& conv, const std::string& id) {
    return GetLocal(type, conv, id).value("tSeq", int64_t{0});
  }
  // (receiver, text) of every send request from the `from`-th on, content decrypted.
  static std::vector<std::pair<std::string, std::string>> SentTexts(size_t from) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    for (const auto& f : host->node().wss().log().Frames()) {
      // The order of the tests matters: i advances only for send requests, so `from` counts those
      // and not frames. With from = 2 and the frames send, other, send, send, only the last one is
      // taken.
      if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg || i++ < from) continue;
      protocol::sdkws::MsgData body;
      // A true result means the body did not decode; the frame is left out of the list although it
      // was counted.
      if (protocol::Unmarshal(f.req->Data, body)) continue;
      (void)msgcrypt::DecryptMsgData(&body, send_abi::HashShareOf(body.RecvID));
      const std::string content = body.Content ? *body.Content : "";
      // Parsing without exceptions gives a discarded value for bad input, which is not an object,
      // so the raw content is returned below and shows up in the comparison.
      const json parsed = json::parse(content, nullptr, false);
      out.emplace_back(body.RecvID, parsed.is_object() ? parsed.value("text", content) : content);
    }
    return out;
  }
};

TEST_F(MessageOpsThroughTheLibrary, GetAnswersTheStoredMessageOrSaysWhyNot) {
  Push(Single("p-get", "get-1", false));
  // Stored, but of a kind the host never shows.
  auto hidden = Single("p-get", "get-hidden", false);
  hidden.msgKind = 1;
  Push(hidden);
  auto got = GetLocal(100, "p-get", "get-1");
  EXPECT_EQ(got.value("msgId", ""), "get-1");
  EXPECT_EQ(got.value("nodeId", ""), "n1");
  EXPECT_EQ(got.value("convId", ""), "p-get");
  // Each row changes one field of the request that succeeds for get-1, so the code can be put down
  // to that field. Bad parameters answer 50110; a hidden message answers 50121 just like one that
  // is not stored.
  const struct {
    const char* name;
    json params;
    int64_t code;
  } refused[] = {
      {"no space", {{"convId", "p-get"}, {"convType", 100}, {"msgId", "get-1"}}, 50110},
      {"blank conversation", {{"spaceId", "main"}, {"convId", " "}, {"convType", 100}, {"msgId", "get-1"}}, 50110},
      {"empty id", {{"spaceId", "main"}, {"convId", "p-get"}, {"convType", 100}, {"msgId", ""}}, 50110},
      {"not stored", {{"spaceId", "main"}, {"convId", "p-get"}, {"convType", 100}, {"msgId", "nope"}}, 50121},
      {"never shown", {{"spaceId", "main"}, {"convId", "p-get"}, {"convType", 100}, {"msgId", "get-hidden"}}, 50121},
  };
  for (const auto& r : refused) EXPECT_EQ(Call("MsgGetLocal", r.params).code, r.code) << r.name;
}

TEST_F(MessageOpsThroughTheLibrary, DeleteGoesOnAfterAFailureAndKeepsFailedSendsLocal) {
  for (const char* id : {"d-a", "d-b", "d-c"}) Push(Single("p-del", id, false));
  // Taken before the delete, because the posts are compared with these sequences afterwards.
  const int64_t seqA = SeqOf(100, "p-del", "d-a");
  const int64_t seqB = SeqOf(100, "p-del", "d-b");
  // A message without a server sequence would read as 0 and make the comparison with the posts
  // meaningless.
  ASSERT_GT(seqA, 0);
  const auto del = [](const std::string& conv, const std::string& ids) {
    return Call("MsgDelete", {{"spaceId", "main"}, {"convId", conv}, {"convType", 100}, {"msgIds", ids}});
  };
  // Splitting at commas gives " d-a", " ", "d-b" and an empty end piece; ids are trimmed and blank
  // ones dropped, which leaves two deletes, each with a request of its own.
  auto ab = del("p-del", " d-a, ,d-b,");
  EXPECT_EQ(ab.data, json({{"ok", true}})) << ab.text;
  auto posts = Posts(kDeleteRoute);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["seqs"], json::array({seqA}));
  EXPECT_EQ(posts[1]["seqs"], json::array({seqB}));
  EXPECT_EQ(StoredStatus(100, "d-a"), 4);
  EXPECT_EQ(StoredStatus(100, "d-b"), 4);

  // The unknown id comes first on purpose: d-c after it must still be deleted, and that later
  // success must not hide the failure in the answer.
  auto partly = del("p-del", "zz,d-c");
  EXPECT_NE(partly.code, 0) << partly.text;
  EXPECT_EQ(StoredStatus(100, "d-c"), 4) << "the stored one is deleted all the same";

  // A send the node refused is deleted here only.
  send_abi::Detail(*host, 100, "p-del");
  devnode::AnswerStep refuse;
  refuse.errCode = 10007;
  refuse.errMsg = "refused";
  // One scripted refusal, meant for the send just below; it has to be in place before that send
  // goes out.
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, {refuse});
  const json failed = {{"msgId", "d-failed"}, {"nodeId", "n1"}, {"spaceId", "main"}, {"convId", "p-del"},
                       {"convType", 100}, {"elemType", 1}, {"textElem", {{"text", "lost"}}}};
  send_abi::Send(*host, failed);
  ASSERT_TRUE(send_abi::WaitChanged(*host, "d-failed", 3));
  // The change event does not by itself show that the row is written, so wait for status 3 in the
  // store before deleting.
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return StoredStatus(100, "d-failed") == 3; }));
  // The earlier deletes are already in the log, so only an unchanged count shows that this one
  // stayed local.
  const size_t serverDeletes = Posts(kDeleteRoute).size();
  EXPECT_EQ(del("p-del", "d-failed").code, 0);
  EXPECT_EQ(Posts(kDeleteRoute).size(), serverDeletes);
  EXPECT_EQ(StoredStatus(100, "d-failed"), 4);

  // A blank conversation answers 50120 here, not the 50110 that MsgGetLocal and MsgRevoke give.
  EXPECT_EQ(del(" ", "d-a").code, 50120);
}

TEST_F(MessageOpsThroughTheLibrary, RevokeFollowsTheEnginesRules) {
  send_abi::Detail(*host, 100, "p-rv");
  SendText("p-rv", "rv-own", "oops");
  // Has to follow the send: it looks up the sequence the node filed the message under and waits
  // until the stored copy has it.
  EchoSent("p-rv", "rv-own");
  Push(Single("p-rv", "rv-peer", false));
  // The group is set up with owner-1 and not the account, which is why the revoke in it is refused
  // below; the batch test names the account instead and its group revoke goes through.
  SetNodeGroup(*host, "g-rv", "owner-1", {});
  Push(GroupText("g-rv", "rv-member", "owner-1"));
  const auto revoke = [](int32_t type, const std::string& conv, const std::string& id) {
    return Call("MsgRevoke", {{"msgId", id}, {"nodeId", "n1"}, {"spaceId", "main"}, {"convId", conv},
                              {"convType", type}, {"elemType", 1}});
  };
  // The padded id shows that it is trimmed before the lookup.
  auto own = revoke(100, "p-rv", " rv-own ");
  EXPECT_EQ(own.data, json({{"ok", true}})) << own.text;
  ASSERT_EQ(Posts(kRevokeRoute).size(), 1u);
  EXPECT_EQ(StoredStatus(100, "rv-own"), 6);

  auto unknown = revoke(100, "p-rv", "rv-none");
  EXPECT_NE(unknown.code, 0);
  auto peer = revoke(100, "p-rv", "rv-peer");
  EXPECT_NE(peer.code, 0);
  EXPECT_NE(peer.text.find("only send by yourself message can be revoked"), std::string::npos) << peer.text;
  auto member = revoke(101, "g-rv", "rv-member");
  EXPECT_NE(member.text.find("only group admin can revoke message"), std::string::npos) << member.text;
  EXPECT_EQ(revoke(100, "p-rv", " ").code, 50110);
  EXPECT_EQ(revoke(100, " ", "rv-peer").code, 50110);
  EXPECT_EQ(Posts(kRevokeRoute).size(), 1u) << "refusals never reach the server";
}

TEST_F(MessageOpsThroughTheLibrary, BatchRevokeUsesEachMessagesOwnType) {
  SetNodeGroup(*host, "g-frv", kAccount, {});
  Push(Single("p-frv", "frv-single", true));
  Push(GroupText("g-frv", "frv-group", kAccount));
  const auto msg = [](const std::string& id, int32_t type, const std::string& conv) {
    return json{{"msgId", id}, {"convType", type}, {"convId", conv}};
  };
  // Of five items two are usable. The empty id, the null and the blank conversation are passed
  // over without counting as failures, so the answer is still ok and exactly two posts go out.
  auto both = Call("MsgForceRevoke", {{"spaceId", "main"}, {"convType", 0},
                                      {"msgs", {msg("frv-single", 100, "p-frv"), msg("", 100, "p-frv"), nullptr,
                                                msg("frv-none", 100, " "), msg("frv-group", 101, "g-frv")}}});
  EXPECT_EQ(both.data, json({{"ok", true}})) << both.text;
  auto posts = Posts(kRevokeRoute);
  ASSERT_EQ(posts.size(), 2u);
  // The request itself says type 0, so 100 and 101 can only come from the messages.
  EXPECT_EQ(posts[0].value("convType", 0), 100);
  EXPECT_EQ(posts[1].value("convType", 0), 101);
  EXPECT_EQ(StoredStatus(100, "frv-single"), 6);
  EXPECT_EQ(StoredStatus(101, "frv-group"), 6);

  // The last failure is the answer; the message after it is still revoked.
  Push(Single("p-frv", "frv-late", true));
  // Here the items carry type 0 and the request carries 100: frv-late is found and revoked as a
  // single chat, so the request's type stands in for an item without one.
  auto partly = Call("MsgForceRevoke", {{"spaceId", "main"}, {"convType", 100},
                                        {"msgs", {msg("frv-missing", 0, "p-frv"), msg("frv-late", 0, "p-frv")}}});
  EXPECT_NE(partly.code, 0);
  EXPECT_EQ(StoredStatus(100, "frv-late"), 6);
}

TEST_F(MessageOpsThroughTheLibrary, ForwardSendsEveryMessageToEveryTargetInOrderOrNothing) {
  for (const char* t : {"p-f1", "p-f2", "p-f3"}) send_abi::Detail(*host, 100, t);
  // The null between the two messages must be skipped without stopping the forward.
  const json messages = {{{"msgId", "src-1"}, {"elemType", 1}, {"textElem", {{"text", "first"}}}},
                         nullptr,
                         {{"msgId", "src-2"}, {"elemType", 1}, {"textElem", {{"text", "second"}}}}};
  const auto target = [](const std::string& conv, const std::string& space) {
    json t = {{"nodeId", " n1 "}, {"convType", 100}, {"convId", conv}};
    // Leaves the key out altogether for an empty space, which is how the refused target is made.
    if (!space.empty()) t["spaceId"] = space;
    return t;
  };
  const size_t before = send_abi::SendRequests(*host);
  // The bad target comes second: if targets were checked while sending, p-f1 would already have
  // got a message.
  auto blank = Call("MsgSendForward", {{"messages", messages.dump()},
                                       {"forWardTargets", json{target("p-f1", "main"), target("p-f2", "")}.dump()}});
  EXPECT_EQ(blank.code, 50110) << blank.text;
  EXPECT_EQ(send_abi::SendRequests(*host), before) << "a target without a space stops the forward before any send";

  // Two messages to three targets make six sends; the null target is skipped, and the padded space
  // and node id are accepted. Both lists travel as JSON text inside the parameters, hence the
  // dumps.
  auto six = Call("MsgSendForward", {{"messages", messages.dump()},
                                     {"forWardTargets", json{target("p-f1", "main"), nullptr, target("p-f2", " main "),
                                                             target("p-f3", "main")}.dump()}});
  EXPECT_EQ(six.data, json({{"ok", true}})) << six.text;
  // Wait for all six requests before reading the frames, or the list could be compared while still
  // short.
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return send_abi::SendRequests(*host) - before >= 6; }));
  using Sent = std::vector<std::pair<std::string, std::string>>;
  // Messages form the outer loop and targets the inner one: "first" reaches all three chats before
  // "second" goes anywhere.
  EXPECT_EQ(SentTexts(before), (Sent{{"p-f1", "first"}, {"p-f2", "first"}, {"p-f3", "first"},
                                     {"p-f1", "second"}, {"p-f2", "second"}, {"p-f3", "second"}}));

  EXPECT_NE(Call("MsgSendForward", {{"messages", "[{"}, {"forWardTargets", "[]"}}).code, 0);
}

TEST_F(MessageOpsThroughTheLibrary, CollectSendsAMemoOfTheUserInMain) {
  send_abi::Detail(*host, 200, kAccount);
  // This message is not pushed to the store first, so the memo has to be built from the request
  // itself.
  const json src = {{"msgId", "col-src"}, {"nodeId", "n1"}, {"spaceId", "main"}, {"convId", "p-col"},
                    {"convType", 100},    {"elemType", 1},  {"textElem", {{"text", "keep"}}}};
  const size_t before = send_abi::SendRequests(*host);
  auto memo = Call("MsgCollect", src);
  ASSERT_EQ(memo.code, 0) << memo.text;
  // The memo goes to conversation type 200, whose id is the account's own, and not back to p-col.
  EXPECT_EQ(memo.data.value("convType", 0), 200);
  EXPECT_EQ(memo.data.value("convId", ""), kAccount);
  EXPECT_EQ(memo.data.value("spaceId", ""), "main");
  EXPECT_EQ(memo.data.value("status", 0), 2);
  EXPECT_EQ(memo.data.value("isFwd", false), true);
  EXPECT_EQ(memo.data.value("fwdFromMsgId", ""), "col-src");
  EXPECT_EQ(memo.data["textElem"].value("text", ""), "keep");
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return send_abi::SendRequests(*host) > before; }));
  // Looked up by the id in the answer, since that is the one the memo is stored under.
  EXPECT_TRUE(send_abi::Stored(*host, 200, memo.data.value("msgId", "")).has_value());
}

TEST_F(MessageOpsThroughTheLibrary, FolderInfoListsAFolderAndRefusesAnythingElse) {
  const auto dir = host->baseDir() / "to-send";
  std::filesystem::create_directories(dir / "inner");
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // folder is listed.
  std::ofstream(dir / "a.txt") << "12345";
  std::ofstream(dir / "inner" / "b.bin") << "123";
  auto listed = Call("MsgFolderInfo", {{"folderPath", " " + dir.string() + " "}});
  ASSERT_EQ(listed.code, 0) << listed.text;
  EXPECT_EQ(listed.data.value("path", ""), dir.string());
  EXPECT_EQ(listed.data.value("fileName", ""), "to-send");
  // 5 bytes in a.txt and 3 in inner/b.bin: the size covers subfolders, and the file list below has
  // two entries, with none for the folder "inner".
  EXPECT_EQ(listed.data.value("fileSize", 0), 8);
  ASSERT_EQ(listed.data["files"].size(), 2u) << listed.data.dump();
  EXPECT_EQ(Call("MsgFolderInfo", {{"folderPath", " "}}).code, 50110);
  // A path to a file and a path that does not exist have separate codes, 50126 and 50127.
  EXPECT_EQ(Call("MsgFolderInfo", {{"folderPath", (dir / "a.txt").string()}}).code, 50126);
  EXPECT_EQ(Call("MsgFolderInfo", {{"folderPath", (dir / "missing").string()}}).code, 50127);
}

TEST_F(MessageOpsThroughTheLibrary, ALocalCleanStaysOnThisDeviceAndTheNextPageStaysEmpty) {
  const auto none = [](int64_t) { return false; };
  const auto plain = [](int64_t) { return std::string(); };
  using Page = std::map<int64_t, int>;
  // The messages all come from the peer and carry no read mark, so OlderPage fills in 0 for each
  // sequence.
  const Page three = {{1, 0}, {2, 0}, {3, 0}};
  for (const char* conv : {"p-cl-local", "p-cl-server"}) {
    NodeChat(conv, 3, none, plain);
    // Reading the full page first shows that the empty page later is the work of the clean.
    ASSERT_EQ(OlderPage(conv, 0, 20), three) << conv;
  }
  const auto clean = [](const std::string& conv, const std::string& isLocal) {
    return Call("MsgCleanLocalConv", {{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", conv},
                                      {"isLocal", isLocal}});
  };
  const auto clears = [](const std::string& conv) {
    size_t n = 0;
    // The quotes around the id make it match as a whole JSON string and not as part of a longer
    // id.
    for (const auto& b : Posts(kClearRoute)) n += b.dump().find("\"" + conv + "\"") != std::string::npos;
    return n;
  };
  // The flag is a string; padding and capitals still count as true.
  auto local = clean("p-cl-local", " True ");
  EXPECT_EQ(local.data, json({{"ok", true}})) << local.text;
  EXPECT_EQ(clears("p-cl-local"), 0u);
  EXPECT_EQ(StoredStatus(100, "p-cl-local-m1"), -1) << "the messages are gone here";
  // The mark is the highest sequence cleared, 3 of 1 to 3; it is what can hold back the node's
  // copies later.
  EXPECT_EQ(SelfClearSeq("p-cl-local"), 3);
  EXPECT_EQ(OlderPage("p-cl-local", 0, 20), Page{}) << "the server's copies stay out of later pages";
  // Checked again because the page just read must not have moved or reset the mark.
  EXPECT_EQ(SelfClearSeq("p-cl-local"), 3);
  EXPECT_EQ(host->node().messaging().messages().Messages(devnode::MakeConvKey("main", 100, "p-cl-local")).size(), 3u);

  // "0" means not local: one clear request reaches the server, and the local rows go as well.
  EXPECT_EQ(clean("p-cl-server", "0").code, 0);
  EXPECT_EQ(clears("p-cl-server"), 1u);
  EXPECT_EQ(StoredStatus(100, "p-cl-server-m1"), -1);
  EXPECT_EQ(clean(" ", "1").code, 50120);
}

}  // namespace
}  // namespace pc::hostsim::msg_ops_abi
