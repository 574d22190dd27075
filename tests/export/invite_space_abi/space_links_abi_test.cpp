// The invite-code, QR-address, link and space calls as a host makes them: the checks that send
// nothing, what each call sends to the node and what the host is answered.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/group_routes.h"
#include "tools/devnode/invite_space_routes.h"

namespace pc::hostsim {
namespace {

using devnode::InviteSpaceRoutes;
using nlohmann::json;

// The tests call the loaded library as a host would and look at both ends of a call: the request
// bodies recorded by the development node, and the code, error name or data text answered to the
// host. The fixture signs in through its suite base and puts a new set of node routes in place
// before a test, which is why the tests can index recorded bodies from 0 and count requests. Most
// tests are a table of cases run through one loop: script the node's answer where it matters,
// call, compare. Some calls are refused before a request leaves, and those tests check the node's
// records as well as the error.
constexpr const char* kSpaceLinksAccount = "acc-space-links";
constexpr const char* kGenerate = "/platform/space/inviteCode/generate";
constexpr const char* kReset = "/platform/space/inviteCode/reset";
constexpr const char* kRecognize = "/platform/space/inviteCode/recognize";
constexpr const char* kDisplayList = "/platform/space/display_list";
constexpr const char* kInactiveList = "/platform/node/space/inactiveList";
constexpr const char* kProfile = "/platform/node/space/profile";
constexpr const char* kActivate = "/platform/node/space/activate";

class SpaceLinksThroughTheLibrary : public SignedInSuite<SpaceLinksThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kSpaceLinksAccount;

 protected:
  void SetUp() override {
    SignedInSuite::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // next line would use a host that may not be there.
    if (::testing::Test::HasFatalFailure()) return;
    // Built anew for each test on the route table of the shared node. The tests rely on that when
    // they read Bodies(path)[0] or expect a request count of 0.
    auto fresh = std::make_unique<InviteSpaceRoutes>(host->node().platform().routes(), host->node().auth());
    routes.swap(fresh);
  }

  // Takes the parameters as raw text so that a test can send something that is no JSON at all,
  // such as a lone brace. Call is the ordinary way in and dumps a json value into it.
  static CallResult CallText(const std::string& op, const std::string& params) {
    return host->lib().CallAsync(op, params.c_str(), host->Ctx("t-space").c_str());
  }
  static CallResult Call(const std::string& op, const json& params) { return CallText(op, params.dump()); }
  // Parses without exceptions: data that is no JSON becomes a discarded value, and the test then
  // fails at its comparison instead of being ended by a throw.
  static json Data(const CallResult& r) { return json::parse(r.only().data(), nullptr, false); }

  std::unique_ptr<InviteSpaceRoutes> routes;
};

// ---- links and QR addresses ----

TEST_F(SpaceLinksThroughTheLibrary, OnlyWebAddressesOpenOutside) {
  struct Case {
    const char* url;
    const char* answer;
  };
  const Case cases[] = {
      {" https://a.example/x ", R"({"url":"https://a.example/x","needLogin":false,"openExternal":true})"},
      {"http://a.example", R"({"url":"http://a.example","needLogin":false,"openExternal":true})"},
      {"HTTP://a.example", R"({"url":"HTTP://a.example","needLogin":false,"openExternal":false})"},
      {"httpx://a.example", R"({"url":"httpx://a.example","needLogin":false,"openExternal":false})"},
      {"http-evil:run", R"({"url":"http-evil:run","needLogin":false,"openExternal":false})"},
      {"ftp://a.example", R"({"url":"ftp://a.example","needLogin":false,"openExternal":false})"},
      {"", R"({"url":"","needLogin":false,"openExternal":false})"},
  };
  // Both operations must give the same answer for the same address, so they share one table.
  for (const char* op : {"TransferUrl", "TransferUrlWithMsg"}) {
    for (const auto& c : cases) {
      auto r = Call(op, {{"url", c.url}});
      EXPECT_EQ(r.only().data(), c.answer) << op << " " << c.url;
    }
    // Text that cannot be parsed is answered with 50999 here, while the space calls further down
    // answer the same lone brace with 50110.
    EXPECT_EQ(CallText(op, "{").only().code(), 50999) << op;
  }
}

TEST_F(SpaceLinksThroughTheLibrary, QrAddressCheck) {
  struct Case {
    const char* name;
    // Raw text, not json, because the call also accepts a quoted string or a bare address in place
    // of an object.
    std::string params;
    const char* answer;
  };
  const Case cases[] = {
      {"object_with_qr_code", R"({"url":" https://n.example/join?qr_code=abc "})", R"({"valid":true,"qrCode":"abc"})"},
      {"qrCode_first", R"({"url":"https://n.example/join?qr_code=B&qrCode=A"})", R"({"valid":true,"qrCode":"A"})"},
      {"empty_qrCode_falls_to_qr_code", R"({"url":"https://n.example/j?qrCode=&qr_code=Z"})", R"({"valid":true,"qrCode":"Z"})"},
      {"escapes_decoded", R"({"url":"https://n.example/j?qrCode=a%20b+c"})", R"({"valid":true,"qrCode":"a b c"})"},
      {"bare_quoted_path_with_qr", R"(" https://n.example/qr/landing ")", R"({"valid":true})"},
      {"raw_text_path_with_qr", "https://n.example/s/qr", R"({"valid":true})"},
      {"no_code_no_qr_path", R"({"url":"https://qr.example/join?x=1"})", R"({"valid":false})"},
      {"opaque_has_no_path", "mailto:qr@n.example", R"({"valid":false})"},
      {"broken_escape", R"({"url":"https://n.example/%zz/qr"})", R"({"valid":false})"},
      {"colon_first", ":qr", R"({"valid":false})"},
      {"empty", "", R"({"valid":false})"},
      {"blank_url_reads_the_text", R"({"url":"  "})", R"({"valid":false})"},
  };
  // This is a synchronous call: the answer is the bare JSON text, without the envelope and code
  // that the other calls here return.
  for (const auto& c : cases) {
    EXPECT_EQ(host->lib().CallSync("CheckQrcodeUrlSync", c.params.c_str(), host->Ctx("t-qr").c_str()), c.answer)
        << c.name;
  }
}

TEST_F(SpaceLinksThroughTheLibrary, RecognizeContentPostsBothValuesAndAnswersAnObject) {
  struct Case {
    const char* raw;  // the node's data text
    json answer;
  };
  // The host can count on an object: an empty text, null and an array from the node are all
  // answered as an empty object, and only the first row passes its content on.
  const Case cases[] = {
      {R"({"type":"space","spaceId":"s9"})", {{"type", "space"}, {"spaceId", "s9"}}},
      {"", json::object()},
      {"null", json::object()},
      {"[1,2]", json::object()},
  };
  for (const auto& c : cases) {
    routes->SetRawData(kRecognize, c.raw);
    auto r = Call("RecognizeContent", {{"content", " code-1 "}, {"uiPointId", "scan"}});
    ASSERT_EQ(r.only().code(), 0) << c.raw << " " << r.only().text;
    EXPECT_EQ(Data(r), c.answer) << c.raw;
  }
  // The content reaches the node with its surrounding spaces, unlike the ids in the invite calls,
  // which are trimmed. Index 0 is the request of the first row; the rows all send the same
  // parameters.
  EXPECT_EQ(routes->Bodies(kRecognize)[0]["content"], " code-1 ");
  EXPECT_EQ(routes->Bodies(kRecognize)[0]["uiPointId"], "scan");
}

// ---- invite codes ----

TEST_F(SpaceLinksThroughTheLibrary, OwnInviteCodeNamesTheSelectedNodeAndNoUnknownFace) {
  // A space the joined-space record does not list ("main" is always listed, its face always known).
  auto r = Call("FrdGenerateQrCode", {{"spaceId", " s-unlisted "}, {"nodeId", "elsewhere"}});
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  // The caller's nodeId "elsewhere" is replaced by the selected node n1, the space id loses its
  // spaces, and type 2 is added by the library.
  const json body{{"nodeId", "n1"}, {"spaceId", "s-unlisted"}, {"type", 2}};
  EXPECT_EQ(routes->Bodies(kGenerate)[0], body);
  // No face is known for the space: the echo alone.
  EXPECT_EQ(Data(r), body);

  // A nodeId alone is not enough: without a space the call is refused with 50110.
  EXPECT_EQ(Call("FrdGenerateQrCode", {{"nodeId", "n1"}}).only().code(), 50110);
  // A memo binds "main" but names no space for the body.
  EXPECT_EQ(Call("FrdGenerateQrCode", {{"convType", 200}}).only().code(), 50110);
  // Still the one request of the first call, so neither refusal reached the node.
  EXPECT_EQ(routes->Bodies(kGenerate).size(), 1u);
}

TEST_F(SpaceLinksThroughTheLibrary, ValidityTextOfEveryInviteCodeCall) {
  struct Case {
    const char* name;
    json endTime;
    // Whether the answer must carry endString. When it is false the key has to be absent, not
    // merely empty.
    bool withText;
  };
  // The first five rows hold an endTime that gives no date text. 253402300800000 is the first
  // millisecond of the year 10000 in UTC; two days of 86400000 ms are added so that no time zone
  // can bring the moment back into 9999. The last three rows are one moment as a number, as
  // decimal text and as a float with a fraction, and must read alike.
  const Case cases[] = {
      {"zero", 0, false},
      {"negative", -5, false},
      {"text_no_number", "soon", false},
      {"float_beyond_any_date", 1e300, false},
      {"beyond_year_9999", 253402300800000 + 86400000LL * 2, false},
      {"number", 4102444800000, true},
      {"decimal_text", "4102444800000", true},
      {"float", 4102444800000.7, true},
  };
  struct Op {
    const char* op;
    json params;
  };
  // The four calls that answer an invite code, with just enough parameters to be accepted.
  const Op ops[] = {
      {"FrdGenerateQrCode", {{"spaceId", "main"}}},
      {"GrpGenerateQrCode", {{"spaceId", "main"}, {"groupId", "g1"}}},
      {"SpaceGenerateInviteCode", {{"spaceId", "main"}}},
      {"SpaceResetInviteCode", {{"spaceId", "main"}, {"qrCodeId", "q1"}}},
  };
  for (const auto& op : ops) {
    // Declared inside the loop over the calls, so texts are compared within one call only. The
    // "number" row is the first one with a text and sets the reference for "decimal_text" and
    // "float", so it has to stay ahead of them.
    std::string textOfNumber;
    for (const auto& c : cases) {
      routes->SetInviteEndTime(c.endTime);
      // The reset call is answered from a path of its own, so its whole data object is scripted
      // here with the same endTime as the row.
      if (std::string(op.op) == "SpaceResetInviteCode") {
        routes->SetData(kReset, json{{"qrCodeId", "q1"}, {"endTime", c.endTime}});
      }
      auto r = Call(op.op, op.params);
      ASSERT_EQ(r.only().code(), 0) << op.op << " " << c.name << " " << r.only().text;
      const json answer = Data(r);
      EXPECT_EQ(answer.contains("endString"), c.withText) << op.op << " " << c.name << " " << answer.dump();
      // Rows without a text are done at this point. Going on would store or compare an empty
      // string.
      if (!c.withText) continue;
      // 2100-01-01T00:00:00Z: a date in 2099 or 2100 whatever the zone; the same text for every form.
      const std::string text = answer.value("endString", "");
      // Only the first digit of the year is matched, because the local zone decides between 2099
      // and 2100.
      EXPECT_NE(text.find("(before 2"), std::string::npos) << text;
      if (textOfNumber.empty()) textOfNumber = text;
      EXPECT_EQ(text, textOfNumber) << op.op << " " << c.name;
    }
  }
}

TEST_F(SpaceLinksThroughTheLibrary, SpaceInviteCodesSendTheSelectedNodeAndType4) {
  ASSERT_EQ(Call("SpaceGenerateInviteCode", {{"spaceId", " s-7 "}, {"nodeId", "other"}}).only().code(), 0);
  // The body differs from that of FrdGenerateQrCode in its type, 4 instead of 2. The caller's
  // nodeId "other" is replaced by n1 in the same way.
  EXPECT_EQ(routes->Bodies(kGenerate)[0], (json{{"nodeId", "n1"}, {"spaceId", "s-7"}, {"type", 4}}));
  ASSERT_EQ(Call("SpaceResetInviteCode", {{"spaceId", "s-7"}, {"nodeId", "other"}, {"qrCodeId", " q9 "}}).only().code(), 0);
  // A reset also names the code it replaces, trimmed from " q9 " to "q9".
  EXPECT_EQ(routes->Bodies(kReset)[0], (json{{"nodeId", "n1"}, {"spaceId", "s-7"}, {"qrCodeId", "q9"}, {"type", 4}}));
  // An empty answer is the empty page object.
  routes->SetRawData(kGenerate, "");
  EXPECT_EQ(Data(Call("SpaceGenerateInviteCode", {{"spaceId", "s-7"}})), (json{{"hasMore", false}, {"resultData", json::array()}}));
}

// ---- space calls ----

TEST_F(SpaceLinksThroughTheLibrary, RefusedParametersSendNothing) {
  struct Case {
    const char* op;
    std::string params;
  };
  // Each row breaks one rule. For SpaceApply, sourceType 0 and 4 are refused, while 3 is accepted
  // in SpaceRequestBodies. Blank text counts as missing. SpaceNodeProfile needs a space for
  // queryType 1 and a keyword for queryType 2, and knows no 3. SpaceActivate with activeType 2
  // needs a space, and a redeemCode does not stand in for it. A qrCodeId given as the number 7 is
  // not turned into text.
  const Case cases[] = {
      {"SpaceApply", R"({"spaceId":"s1","sourceType":0})"},
      {"SpaceApply", R"({"spaceId":"s1","sourceType":4})"},
      {"SpaceApply", R"({"spaceId":" ","sourceType":1})"},
      {"SpaceApply", R"({"spaceId":"s1","sourceType":"x"})"},
      {"SpaceApply", "{"},
      {"SpaceNodeProfile", R"({"queryType":3,"spaceId":"s1","keyword":"k"})"},
      {"SpaceNodeProfile", R"({"queryType":1,"keyword":"k"})"},
      {"SpaceNodeProfile", R"({"queryType":2,"spaceId":"s1","keyword":"  "})"},
      {"SpaceQuit", R"({"spaceId":""})"},
      {"SpaceRemove", "[1]"},
      {"SpaceApplyList", R"({"lastCursor":"c"})"},
      {"SpaceApplyRespond", R"({"spaceId":"s1","agree":true})"},
      {"SpaceRedeemGet", R"({"redeemCode":"  "})"},
      {"SpaceActivate", R"({"activeType":2,"redeemCode":"r"})"},
      {"SpaceDisplayList", R"({"pageNum":"one"})"},
      {"SpaceGenerateInviteCode", R"({"nodeId":"n1"})"},
      {"SpaceResetInviteCode", R"({"spaceId":"s1","qrCodeId":" "})"},
      {"SpaceResetInviteCode", R"({"spaceId":"s1","qrCodeId":7})"},
  };
  for (const auto& c : cases) {
    auto r = CallText(c.op, c.params);
    EXPECT_EQ(r.only().code(), 50110) << c.op << " " << c.params << " " << r.only().text;
    EXPECT_EQ(r.only().strCode(), "err_args") << c.op << " " << c.params;
  }
  // One check after the loop covers all rows, since the count started at zero with this test's
  // routes.
  EXPECT_EQ(routes->RequestCount(), 0u);
}

TEST_F(SpaceLinksThroughTheLibrary, SpaceRequestBodies) {
  struct Case {
    const char* op;
    json params;
    const char* path;
    json body;  // the request layer adds the current space when the body names none
  };
  // The rows show trimming and also which fields are left out. SpaceQuit does not send applyMsg,
  // and SpaceRedeemGet drops both activeType and the caller's space s6. SpaceNodeProfile sends
  // either the keyword or the space, depending on queryType; with 2 the caller's s1 is dropped, so
  // the body ends up with "main" from the request layer.
  const Case cases[] = {
      {"SpaceDisplayList", {{"pageNum", 2}, {"pageSize", 30}}, kDisplayList, {{"pageNum", 2}, {"pageSize", 30}, {"spaceId", "main"}}},
      {"SpaceNodeProfile", {{"queryType", 2}, {"spaceId", "s1"}, {"keyword", " team "}}, kProfile,
       {{"queryType", 2}, {"keyword", "team"}, {"spaceId", "main"}}},
      {"SpaceNodeProfile", {{"queryType", 1}, {"spaceId", " s1 "}, {"keyword", "k"}}, kProfile, {{"queryType", 1}, {"spaceId", "s1"}}},
      {"SpaceQuit", {{"spaceId", " s1 "}, {"applyMsg", "bye"}}, "/platform/node/space/quit", {{"spaceId", "s1"}}},
      {"SpaceRemove", {{"spaceId", "s2"}}, "/platform/node/space/remove", {{"spaceId", "s2"}}},
      {"SpaceApply", {{"spaceId", " s3 "}, {"applyMsg", " hi "}, {"sourceType", 3}}, "/platform/node/space/apply",
       {{"spaceId", "s3"}, {"applyMsg", "hi"}, {"sourceType", 3}}},
      {"SpaceApplyList", {{"spaceId", "s4 "}, {"lastCursor", " c1 "}, {"limit", 20}}, "/platform/space/apply_list",
       {{"spaceId", "s4"}, {"lastCursor", "c1"}, {"limit", 20}}},
      {"SpaceApplyRespond", {{"spaceId", "s5"}, {"accountId", " a1 "}, {"agree", true}}, "/platform/space/apply_respond",
       {{"spaceId", "s5"}, {"accountId", "a1"}, {"agree", true}}},
      {"SpaceInactiveList", json("ignored"), kInactiveList, {{"spaceId", "main"}}},
      {"SpaceRedeemGet", {{"redeemCode", " R-1 "}, {"activeType", 2}, {"spaceId", "s6"}}, "/platform/node/space/redeemGet",
       {{"redeemCode", "R-1"}, {"spaceId", "main"}}},
      {"SpaceActivate", {{"activeType", 1}, {"redeemCode", "R-2"}}, kActivate,
       {{"activeType", 1}, {"redeemCode", "R-2"}, {"spaceId", "main"}}},
      {"SpaceActivate", {{"activeType", 2}, {"spaceId", " s7 "}, {"redeemCode", " "}}, kActivate, {{"activeType", 2}, {"spaceId", "s7"}}},
  };
  for (const auto& c : cases) {
    // Several rows share a path, such as the two for kProfile, so a row looks for one body more
    // than before rather than for a fixed number.
    const size_t before = routes->Bodies(c.path).size();
    auto r = Call(c.op, c.params);
    ASSERT_EQ(r.only().code(), 0) << c.op << " " << r.only().text;
    const auto bodies = routes->Bodies(c.path);
    // Fatal on purpose: back() on an empty list would be undefined behaviour.
    ASSERT_EQ(bodies.size(), before + 1) << c.op;
    EXPECT_EQ(bodies.back(), c.body) << c.op;
  }
}

TEST_F(SpaceLinksThroughTheLibrary, SpaceAnswers) {
  struct Case {
    const char* op;
    json params;
    const char* path;
    const char* raw;     // the node's data text
    const char* answer;  // the host's data text
  };
  // For no data the answer depends on the call: the two list calls give an empty spaces list,
  // SpaceActivate an empty object. Data that is there passes through whole, including fields
  // beside the list such as total.
  const Case cases[] = {
      {"SpaceDisplayList", json::object(), kDisplayList, "", R"({"spaces":[]})"},
      {"SpaceDisplayList", json::object(), kDisplayList, "null", R"({"spaces":[]})"},
      {"SpaceDisplayList", json::object(), kDisplayList, R"({"spaces":[{"spaceId":"s1"}],"total":1})",
       R"({"spaces":[{"spaceId":"s1"}],"total":1})"},
      {"SpaceInactiveList", json::object(), kInactiveList, "", R"({"spaces":[]})"},
      {"SpaceActivate", {{"activeType", 1}}, kActivate, "", "{}"},
      // The platform session reads data null as no data.
      {"SpaceActivate", {{"activeType", 1}}, kActivate, "null", "{}"},
      {"SpaceActivate", {{"activeType", 1}}, kActivate, R"({"ok":true})", R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    // Set again for each row, because rows with the same path need different answers from the
    // node.
    routes->SetRawData(c.path, c.raw);
    auto r = Call(c.op, c.params);
    ASSERT_EQ(r.only().code(), 0) << c.op << " " << c.raw << " " << r.only().text;
    EXPECT_EQ(r.only().data(), c.answer) << c.op << " " << c.raw;
  }
  // From here the node refuses the profile request itself. The parameters are valid, so the call
  // gets past the checks of the library and the error comes from the node.
  host->node().platform().routes().Script("POST", kProfile, devnode::GroupRoutes::Failure(2201, "SPACE_NF", "no such space"));
  auto refused = Call("SpaceNodeProfile", {{"queryType", 1}, {"spaceId", "s1"}});
  // The node's own code and error name reach the host unchanged, not replaced by one of the
  // library's codes.
  EXPECT_EQ(refused.only().code(), 2201);
  EXPECT_EQ(refused.only().strCode(), "SPACE_NF");
}

}  // namespace
}  // namespace pc::hostsim
