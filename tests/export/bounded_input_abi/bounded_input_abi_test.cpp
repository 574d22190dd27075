// What a broken node or a hostile host can send, through the loaded library: JSON nested far deeper
// than any real value on the platform and messaging roads, in a pushed content and in host
// parameters; an operation id of megabytes; sequences far above a conversation's known maximum.
// The library must answer each as the road answers an unreadable value, keep its log small and
// keep the conversation receiving.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "compat/vymodel/conversation.h"
#include "compat/platform/env.h"
#include "pkg/kvstore/store.h"
#include "signed_in_suite.h"
#include "tools/devnode/group_routes.h"
#include "tools/devnode/object_store.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

// `depth` arrays around `core`, built without recursion.
std::string Nested(size_t depth, std::string_view core = "1") {
  std::string out;
  out.reserve(2 * depth + core.size());
  out.append(depth, '[');
  out.append(core);
  out.append(depth, ']');
  return out;
}

// Depth 1 is the baseline a readable depth must answer like; the rest are past the bound.
constexpr size_t kReadableDepth = 200;
constexpr size_t kRefusedDepths[] = {1000, 20000, 100000, 1000000};

class BoundedInputThroughTheLibrary : public SignedInSuite<BoundedInputThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-bounded";

 protected:
  static Envelope Call(const std::string& op, const std::string& params, const std::string& tId = "t-bounded") {
    return host->lib().CallAsync(op, params.c_str(), host->Ctx(tId).c_str()).only();
  }
  static std::string Sync(const std::string& op, const std::string& params) {
    return host->lib().CallSync(op, params.c_str(), host->Ctx("t-bounded-sync").c_str());
  }
  static json Data(const Envelope& e) { return json::parse(e.data(), nullptr, false); }
  static std::string Key(const std::string& peer) {
    return json{{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", peer}}.dump();
  }
  // A JSON object text with one more member holding `value` (raw JSON).
  static std::string WithExtra(const std::string& object, const std::string& value) {
    return object.substr(0, object.size() - 1) + ",\"extra\":" + value + "}";
  }
  static void PushPlan(devnode::PushPlan p) {
    static int pushes = 0;
    p.spaceId = "main";
    p.operationID = "op-bounded-" + std::to_string(++pushes);
    ASSERT_TRUE(host->node().wss().Push(p));
  }
  static devnode::MsgPlan Text(const std::string& peer, const std::string& content, int64_t seq = 0) {
    devnode::MsgPlan m;
    m.convId = peer;
    m.recvID = kAccount;
    m.seq = seq;
    m.content = jsonx::Raw{content};
    return m;
  }
  static std::string TextContent(const std::string& text) { return json{{"text", text}}.dump(); }
  // The node's record of a single chat, as its detail route answers it.
  static void Known(const std::string& peer) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = 100;
    vo.convId = peer;
    vo.showName = "Name " + peer;
    host->node().messaging().details().Set(vo);
  }
  // Whether an OnMessageReceived so far carries `marker`.
  static bool Received(const std::string& marker) {
    for (const auto& e : host->Events("OnMessageReceived")) {
      if (e.data().find(marker) != std::string::npos) return true;
    }
    return false;
  }
  static bool WaitReceived(const std::string& marker) {
    return host->WaitForEventWhere("OnMessageReceived",
                                   [&](const Envelope& e) { return e.data().find(marker) != std::string::npos; })
        .has_value();
  }

  // The stored action list, read from a copy of the library's shared store.
  static json StoredActions() {
    const stdfs::path live = platform::GetSharedKvStoreDir();
    const stdfs::path copy = host->baseDir() / "kv-copy";
    std::error_code ec;
    stdfs::remove_all(copy, ec);
    stdfs::copy(live, copy, stdfs::copy_options::recursive, ec);
    stdfs::remove(copy / kvstore::kFolderName / "LOCK", ec);
    json out;
    if (kvstore::GenSharedKvStore(copy.string()) == nullptr) {
      for (const char* who : {"log:acc-bounded", "log:anonymous"}) {
        if (auto bytes = kv::GetBytes(kv::kScopeActionRecord, who)) out = json::parse(*bytes, nullptr, false);
        if (out.is_array()) break;
      }
    }
    kvstore::CloseCurrent();
    return out;
  }
};

// One road: what a host call answers when the outside JSON it meets is `depth` deep (for a node's
// answer, depth 0 is a body that is no JSON at all).
struct DeepRoad {
  const char* name;
  std::function<std::string(size_t depth)> answer;
  std::string refused;  // the answer for a depth past the bound
  bool nodeAnswer = false;  // refused as a body that is no JSON is
};
constexpr const char* kNotJson = "<html>proxy error</html>";

TEST_F(BoundedInputThroughTheLibrary, DeepJsonIsReadUpToTheBoundAndRefusedPastItOnEveryRoad) {
  const std::string objectByIdRefused = "code 50110";
  const std::vector<DeepRoad> roads = {
      {"platform answer of the group profile",
       [](size_t depth) {
         devnode::ScriptedAnswer a;
         a.body = depth == 0 ? kNotJson
                             : R"({"code":0,"data":)" +
                                   WithExtra(R"({"groupId":"g-deep","groupName":"Deep"})", Nested(depth)) + "}";
         host->node().platform().routes().Script("POST", devnode::GroupRoutes::ProfilePath("groupProfileInfoGet"), a);
         return "code " + std::to_string(
                              Call("GrpGetProfileInfo", R"({"spaceId":"main","groupId":"g-deep"})").code());
       },
       "code 50105", true},
      {"platform object detail of a download by object id",
       [](size_t depth) {
         devnode::ScriptedAnswer a;
         a.body = depth == 0 ? kNotJson
                             : R"({"code":0,"data":)" +
                                   WithExtra(R"({"object":{"objectId":"o-deep"}})", Nested(depth)) + "}";
         host->node().platform().routes().Script("POST", devnode::ObjectStore::kDetailPath, a);
         return "code " + std::to_string(Call("ObjectDownloadLocal", R"({"objectId":"o-deep"})").code());
       },
       objectByIdRefused, true},
      {"messaging answer of a conversation setting",
       [](size_t depth) {
         devnode::EnvelopeAnswer a;
         a.raw_body = depth == 0 ? kNotJson : WithExtra(R"({"errCode":0,"errMsg":"","data":{}})", Nested(depth));
         host->node().messaging().Script("/platform/space/conversation/set", a);
         static bool stored = false;
         if (!stored) {
           Known("peer-pin");
           devnode::PushPlan p;
           p.msgs = {Text("peer-pin", TextContent("pin-me"))};
           PushPlan(p);
           stored = WaitReceived("pin-me");
         }
         // Each call asks for a change of the stored row, so each one reaches the node.
         static bool pinned = false;
         json params = json::parse(Key("peer-pin"));
         params["isPinned"] = !pinned;
         const int64_t code = Call("ConvPin", params.dump()).code();
         if (code == 0) pinned = !pinned;
         return "code " + std::to_string(code);
       },
       "code 10006", true},
      {"pushed content",
       [](size_t depth) {
         static int n = 0;
         const std::string marker = "deep-content-" + std::to_string(++n) + "!";
         const std::string after = "next-content-" + std::to_string(n) + "!";
         devnode::PushPlan p;
         p.msgs = {Text("peer-push", WithExtra(TextContent(marker), Nested(depth))),
                   Text("peer-push", TextContent(after))};
         PushPlan(p);
         // The message after it in the same push arrives either way: the conversation goes on.
         if (!WaitReceived(after)) return std::string("conversation stopped");
         return std::string(Received(marker) ? "stored" : "dropped");
       },
       "dropped"},
      {"host parameters of a strict call",
       [](size_t depth) {
         return "code " + std::to_string(Call("ConvGetConvAutoDelMsgConfig", WithExtra(Key("peer-cfg"), Nested(depth)))
                                             .code());
       },
       "code 50110"},
      {"host parameters of a message creation, never an error",
       [](size_t depth) {
         const std::string answer = Sync("MsgCreateTextSync", WithExtra(R"({"text":"kept"})", Nested(depth)));
         const json msg = json::parse(answer, nullptr, false);
         if (!msg.is_object()) return "unreadable answer";
         // A params text that does not decode leaves every value empty.
         return msg.dump().find("kept") != std::string::npos ? "text kept" : "empty draft";
       },
       "empty draft"},
      {"host parameters of the action record",
       [](size_t depth) { return Sync("RecordActionSync", Nested(depth)); }, R"({"ok":true})"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    if (road.nodeAnswer) {
      EXPECT_EQ(road.answer(0), road.refused) << "a body that is no JSON";
    }
    const std::string baseline = road.answer(1);
    EXPECT_EQ(road.answer(kReadableDepth), baseline) << "read as today";
    for (size_t depth : kRefusedDepths) {
      EXPECT_EQ(road.answer(depth), road.refused) << depth;
    }
  }
  // The pushed deep contents were dropped with their line.
  EXPECT_NE(host->LogText().find("Parsing data error:"), std::string::npos);
}

TEST_F(BoundedInputThroughTheLibrary, AnActionPayloadOfTheFullBoundIsStoredAndSurvivesTheNextRecord) {
  const std::string deepest = Nested(256, R"("payload-256")");
  ASSERT_EQ(Sync("RecordActionSync", deepest), R"({"ok":true})");
  ASSERT_EQ(Sync("RecordActionSync", Nested(257, R"("payload-257")")), R"({"ok":true})");
  ASSERT_EQ(Sync("RecordActionSync", R"({"page":"after-deep"})"), R"({"ok":true})");
  const json list = StoredActions();
  ASSERT_TRUE(list.is_array()) << "the list is readable";
  const std::string text = list.dump();
  EXPECT_NE(text.find("payload-256"), std::string::npos);
  EXPECT_EQ(text.find("payload-257"), std::string::npos) << "one level more is not stored";
  EXPECT_NE(text.find("after-deep"), std::string::npos);
}

TEST_F(BoundedInputThroughTheLibrary, AnOversizedOperationIdIsCutInEveryLogLineAndTheLogStaysSmall) {
  const std::string tId = "tid-" + std::string(4u << 20, 'Q');
  // A refused call writes its error lines with the operation id.
  const size_t before = host->LogText().size();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(Call("GrpGetProfileInfo", "{}", tId).code(), 50110);
  }
  ASSERT_EQ(Call("GrpGetProfileInfo", "{}", "t-oversized-done").code(), 50110);
  std::string logs;
  ASSERT_TRUE(SignedInHost::WaitUntil([&] {
    logs = host->LogText();
    return logs.find("t-oversized-done") != std::string::npos;
  }));
  EXPECT_LT(logs.size() - before, size_t{5} << 20);
  std::istringstream lines(logs);
  size_t cut = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("tid-QQQQ");
    if (at == std::string::npos) continue;
    const size_t run = line.find_first_not_of('Q', at + 4);
    ASSERT_NE(run, std::string::npos);
    EXPECT_LE(run - (at + 4), 4096u - 4u) << "at most the cut length";
    EXPECT_EQ(line.compare(run, 14, "...(truncated)"), 0);
    ++cut;
  }
  EXPECT_GE(cut, 100u) << "every call wrote a line with its cut id";
}

TEST_F(BoundedInputThroughTheLibrary, ASequenceFarAboveTheKnownMaximumIsRefusedAndTheConversationGoesOn) {
  const std::string peer = "peer-seq";
  const int64_t max = 100;
  Known(peer);
  devnode::PushPlan first;
  first.msgs = {Text(peer, TextContent("seq-base"), max)};
  PushPlan(first);
  ASSERT_TRUE(WaitReceived("seq-base"));

  // Pushes the server never filed: only the hostile push carried them.
  for (const auto& [marker, seq] : {std::pair{"seq-int64max", INT64_MAX}, std::pair{"seq-plus-million", max + 1000000}}) {
    devnode::PushPlan hostile;
    hostile.store = false;
    hostile.msgs = {Text(peer, TextContent(marker), seq)};
    PushPlan(hostile);
  }
  for (int64_t i = 1; i <= 11; ++i) {
    devnode::PushPlan normal;
    normal.msgs = {Text(peer, TextContent("seq-normal-" + std::to_string(i) + "!"), max + i)};
    PushPlan(normal);
  }
  ASSERT_TRUE(WaitReceived("seq-normal-11!"));
  for (int i = 1; i <= 11; ++i) EXPECT_TRUE(Received("seq-normal-" + std::to_string(i) + "!")) << i;
  EXPECT_FALSE(Received("seq-int64max"));
  EXPECT_FALSE(Received("seq-plus-million"));
  EXPECT_NE(host->LogText().find("push seq refused"), std::string::npos);

  // The history page pages through what was stored, the hostile sequences nowhere in it.
  const json page{{"nodeId", "n1"}, {"spaceId", "main"}, {"convId", peer}, {"convType", 100},
                  {"lastSeq", 0},    {"count", 20}};
  const Envelope history = Call("MsgGetOrderOldMsgList", page.dump());
  ASSERT_EQ(history.code(), 0) << history.text;
  std::vector<int64_t> seqs;
  for (const auto& m : Data(history).value("msgs", json::array())) seqs.push_back(m.value("tSeq", int64_t{-1}));
  std::vector<int64_t> expected;
  for (int64_t s = max; s <= max + 11; ++s) expected.push_back(s);
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs, expected);
}

TEST_F(BoundedInputThroughTheLibrary, AfterANewSignInTheNextSequenceOfAStoredRowIsTaken) {
  const std::string peer = "peer-row";
  devnode::PushPlan first;
  first.msgs = {Text(peer, TextContent("row-5000000"), 5000000)};
  PushPlan(first);
  ASSERT_TRUE(WaitReceived("row-5000000"));

  ASSERT_EQ(host->SignOut(), "");
  ASSERT_EQ(host->SignIn(kAccount), "");
  devnode::PushPlan next;
  next.msgs = {Text(peer, TextContent("row-5000001"), 5000001)};
  PushPlan(next);
  EXPECT_TRUE(WaitReceived("row-5000001"));
}

}  // namespace
}  // namespace pc::hostsim
