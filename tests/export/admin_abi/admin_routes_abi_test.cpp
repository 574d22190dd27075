// The administration consoles as a host calls them: every route of the table reaches its path with
// the host's params unchanged, the checks that send nothing, and the answer forms.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/admin_routes.h"

namespace pc::hostsim {
namespace {

using devnode::AdminRoutes;
using devnode::PlatformAnswer;
using nlohmann::json;

// One route as text. The name serves both as the exported symbol to look up and as the operation
// passed to Call; method and path are what the node is expected to receive.
struct ConsoleRow {
  std::string name;
  std::string method;
  std::string path;
};

// The route table as the library was built from it.
const std::vector<ConsoleRow>& consoleRows() {
  // The macro is defined right before the include, so each entry of the .def expands to one brace
  // initialiser, with #name turning the identifier into a string. A route added there becomes a
  // row here by itself; only the counts checked in the first test then have to change.
  static const std::vector<ConsoleRow> rows{
#define PC_ADMIN_ROUTE(name, method, path) {#name, method, path},
#include "export/api_impl/core/instance/admin_routes.def"
  };
  return rows;
}

class AdminConsoleThroughTheLibrary : public SignedInSuite<AdminConsoleThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-admin";

 protected:
  // A fatal assertion in the base SetUp only returns from that function, so the check is needed
  // before the host's node is touched. The routes are made anew for each test; the tests that
  // expect no requests at all rely on starting with an empty record.
  void SetUp() override {
    SignedInSuite::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    routes = std::make_unique<AdminRoutes>(host->node().platform().routes(), host->node().auth());
  }
  void TearDown() override { routes.reset(); }

  // The params go out as raw text, not as a json value, so that a test can also pass malformed or
  // oddly spaced input.
  static CallResult Call(const std::string& op, const std::string& params, const std::string& tId = "t-admin") {
    return host->lib().CallAsync(op, params.c_str(), host->Ctx(tId).c_str());
  }
  // The body of the last console request.
  json LastBody() const {
    // Parsing with exceptions off turns a broken body into a discarded value, so the comparison in
    // the test fails instead of the test throwing. With no request yet the answer is a JSON null.
    auto requests = routes->Requests();
    return requests.empty() ? json() : json::parse(requests.back().body, nullptr, false);
  }

  std::unique_ptr<AdminRoutes> routes;
};

TEST_F(AdminConsoleThroughTheLibrary, EveryRowPostsTheHostsParamsToItsPathAndAnswersTheData) {
  const auto& rows = consoleRows();
  // Sets, so that a name or path used by two rows leaves the size below 153.
  std::set<std::string> names, paths;
  size_t node = 0, space = 0, term = 0;
  for (const auto& r : rows) {
    names.insert(r.name);
    paths.insert(r.path);
    // The order of the branches matters: a name such as AdminListTermEntries also starts with
    // "Admin" and has to be caught by the second branch. The three groups add up to the number of
    // distinct names, 77 + 69 + 7 = 153.
    if (r.name.starts_with("NodeAdmin")) ++node;
    else if (r.name.find("TermEntr") != std::string::npos) ++term;
    else if (r.name.starts_with("Admin")) ++space;
  }
  EXPECT_EQ(node, 77u);
  EXPECT_EQ(space, 69u);
  EXPECT_EQ(term, 7u);
  EXPECT_EQ(names.size(), 153u);
  EXPECT_EQ(paths.size(), 153u);

  // 2^53 + 1 has no exact double: it arrives only when no step goes through floating point.
  const std::string params = R"({"spaceId":"s1","k":[1,{"x":"y"}],"n":9007199254740993})";
  const json sent = json::parse(params);
  for (const auto& r : rows) {
    ASSERT_NE(host->lib().Symbol(r.name), nullptr) << r.name;
    // Taken anew for each row: exactly one more request afterwards means that the last one belongs
    // to this call.
    const size_t before = routes->Requests().size();
    auto answer = Call(r.name, params);
    ASSERT_EQ(answer.only().code(), 0) << r.name << " " << answer.only().json.dump();
    auto requests = routes->Requests();
    ASSERT_EQ(requests.size(), before + 1) << r.name;
    EXPECT_EQ(requests.back().method, r.method) << r.name;
    EXPECT_EQ(requests.back().path, r.path) << r.name;
    EXPECT_EQ(json::parse(requests.back().body, nullptr, false), sent) << r.name;
    // Without a scripted answer the routes echo the path and body they received, so this also
    // checks the way back to the host.
    EXPECT_EQ(json::parse(answer.only().data(), nullptr, false), (json{{"path", r.path}, {"body", sent}})) << r.name;
  }
}

TEST_F(AdminConsoleThroughTheLibrary, EmptyParamsSendTheCurrentSpaceOnNodeRoutesAndFailOnSpaceRoutes) {
  // An empty string, an empty object, null and a padded object all count as no params.
  for (const char* params : {"", "{}", "null", "  {}  "}) {
    auto onNode = Call("NodeAdminMe", params);
    ASSERT_EQ(onNode.only().code(), 0) << "'" << params << "'";
    EXPECT_EQ(routes->Requests().back().path, "/admin/node/me/detail");
    EXPECT_EQ(LastBody(), (json{{"spaceId", "main"}})) << "'" << params << "'";

    // Counted after the node call, which has already sent one request; an unchanged number shows
    // that the space route failed before sending.
    const size_t before = routes->Requests().size();
    auto onSpace = Call("AdminMe", params);
    EXPECT_EQ(onSpace.only().code(), 50110) << "'" << params << "'";
    EXPECT_EQ(onSpace.only().strCode(), "err_args");
    EXPECT_EQ(routes->Requests().size(), before) << "'" << params << "'";
  }
}

TEST_F(AdminConsoleThroughTheLibrary, ParamsThatAreNoObjectOrLackAUsableSpaceSendNothing) {
  struct Case {
    const char* op;
    const char* params;
  };
  // A node route can do without a space but not without an object, so its cases are an array,
  // broken text, a string and a number. The space routes also refuse a spaceId that is a number,
  // blank, null or absent.
  const Case cases[] = {
      {"NodeAdminListSpaces", "[1,2]"},  {"AdminListComplaints", "[1,2]"},
      {"NodeAdminListSpaces", "{bad"},   {"AdminListComplaints", "not json"},
      {"NodeAdminListSpaces", "\"s\""},  {"NodeAdminListSpaces", "5"},
      {"AdminListComplaints", R"({"spaceId":7})"},
      {"AdminListComplaints", R"({"spaceId":"   "})"},
      {"AdminTransferGroup", R"({"spaceId":null,"a":1})"},
      {"AdminListTermEntries", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.op, c.params);
    EXPECT_EQ(r.only().code(), 50110) << c.op << " " << c.params;
    EXPECT_EQ(r.only().strCode(), "err_args") << c.op << " " << c.params;
  }
  EXPECT_TRUE(routes->Requests().empty());
}

TEST_F(AdminConsoleThroughTheLibrary, TheHostsSpaceAndMembersAreSentAsGiven) {
  // The blanks around s2 and the mixed types in accountIds must survive: a space that counts as
  // usable is sent as written, not trimmed.
  ASSERT_EQ(Call("AdminSpaceKickMember", R"({"spaceId":" s2 ","accountIds":["a",2],"flag":true})").only().code(), 0);
  EXPECT_EQ(LastBody(), json::parse(R"({"spaceId":" s2 ","accountIds":["a",2],"flag":true})"));
  ASSERT_EQ(Call("NodeAdminGetSpace", R"({"spaceId":"s7"})").only().code(), 0);
  EXPECT_EQ(LastBody(), (json{{"spaceId", "s7"}}));
  // A node route's body without a usable space gets the current one.
  ASSERT_EQ(Call("NodeAdminGetSpace", R"({"spaceId":"  ","x":-9223372036854775808})").only().code(), 0);
  // Only spaceId is replaced; x is the lowest signed 64-bit value and must come through exactly.
  EXPECT_EQ(LastBody(), json::parse(R"({"spaceId":"main","x":-9223372036854775808})"));
}

// Nothing on the way decodes a value: the server receives the host's text and the host the server's.
TEST_F(AdminConsoleThroughTheLibrary, NumbersBeyond64BitsKeepTheirTextBothWays) {
  const std::string params =
      R"({"spaceId":"s1","big":123456789012345678901234567890,"long":3.14159265358979323846264338327950288419716939937510})";
  // The blanks and the newline lie outside the object and are not part of the body compared below.
  auto r = Call("AdminMe", "  " + params + "\n");
  ASSERT_EQ(r.only().code(), 0) << r.only().json.dump();
  const auto sent = routes->Requests().back();
  // Compared as text, because parsing both sides would round these numbers to the same doubles and
  // hide a loss.
  EXPECT_EQ(sent.body, params);
  EXPECT_EQ(r.only().data(), R"({"path":")" + sent.path + R"(","body":)" + params + "}");

  // A node route's body that gets the current space keeps its other members' texts.
  ASSERT_EQ(Call("NodeAdminGetSpace", R"({ "big" : -123456789012345678901234567890 })").only().code(), 0);
  // Here the body is written again: the blanks inside the object go, while the digits of big stay.
  EXPECT_EQ(routes->Requests().back().body, R"({"big":-123456789012345678901234567890,"spaceId":"main"})");
}

TEST_F(AdminConsoleThroughTheLibrary, AnswerDataReachesTheHostWrittenAgain) {
  struct Case {
    const char* name;
    PlatformAnswer answer;
    const char* text;
  };
  const Case cases[] = {
      {"null", PlatformAnswer::Data("null"), ""},
      {"absent", PlatformAnswer::Absent(), ""},
      {"string", PlatformAnswer::Data(R"("plain \"text\"")"), R"(plain "text")"},
      {"array", PlatformAnswer::Data(R"([1, {"a" : 18446744073709551615}])"), R"([1,{"a":18446744073709551615}])"},
      {"number", PlatformAnswer::Data("42"), "42"},
      {"bool", PlatformAnswer::Data("true"), "true"},
      // Beyond both 64-bit integer types, and more digits than a double holds: the server's text.
      {"big numbers",
       PlatformAnswer::Data(R"({"n" : 123456789012345678901234567890, "d" : [ -0.12345678901234567890123456789012345e-7 ],)"
                            R"( "s" : "a b\u0020c"})"),
       R"({"n":123456789012345678901234567890,"d":[-0.12345678901234567890123456789012345e-7],"s":"a b\u0020c"})"},
      {"big number alone", PlatformAnswer::Data(" 98765432109876543210987654321 "), "98765432109876543210987654321"},
  };
  for (const auto& c : cases) {
    routes->Script(c.answer);
    auto r = Call("AdminMe", R"({"spaceId":"s1"})");
    EXPECT_EQ(r.only().code(), 0) << c.name;
    EXPECT_EQ(r.only().data(), c.text) << c.name;
  }
}

TEST_F(AdminConsoleThroughTheLibrary, TheServersRefusalReachesTheHostUnchanged) {
  // Scripted once for both calls, one on a node route and one on a space route.
  routes->Script(PlatformAnswer::Error(403, "ADMIN_FORBIDDEN", "no admin right"));
  for (const char* op : {"NodeAdminBanAccount", "AdminDismissGroup"}) {
    auto r = Call(op, R"({"spaceId":"s1"})");
    EXPECT_EQ(r.only().code(), 403) << op;
    EXPECT_EQ(r.only().strCode(), "ADMIN_FORBIDDEN") << op;
    EXPECT_EQ(r.only().message(), "no admin right") << op;
  }
}

TEST_F(AdminConsoleThroughTheLibrary, AnEmptyOperationIdBecomesAGeneratedOne) {
  ASSERT_EQ(Call("NodeAdminMe", "{}", "").only().code(), 0);
  const auto tid = routes->Requests().back().Header("tid");
  ASSERT_TRUE(tid.has_value());
  EXPECT_TRUE(tid->starts_with("rid_")) << *tid;
  // The prefix takes 4 characters, so at least 16 must follow. A present-day time in nanoseconds,
  // such as 1700000000000000000, has 19 digits and passes.
  EXPECT_GT(tid->size(), 4u + 15u) << *tid;  // the Unix time in nanoseconds
}

// The guard answers before anything is read; signed in again, the params are checked before a send.
TEST_F(AdminConsoleThroughTheLibrary, TheGuardComesBeforeTheParams) {
  ASSERT_EQ(host->SignOut(), "");
  // The two params tell the checks apart: "[1]" would give 50110 if the params were read first,
  // and the valid object would be sent if there were no guard.
  for (const char* params : {"[1]", R"({"spaceId":"s1"})"}) {
    auto r = Call("AdminMe", params);
    EXPECT_EQ(r.only().code(), 50102) << params;
    EXPECT_EQ(r.only().strCode(), "err_not_logged_in") << params;
  }
  EXPECT_TRUE(routes->Requests().empty());
  // With the session back, the same "[1]" gives 50110, so the earlier 50102 came from the missing
  // sign-in.
  ASSERT_EQ(host->SignIn(kAccount), "");
  EXPECT_EQ(Call("AdminMe", "[1]").only().code(), 50110);
  EXPECT_TRUE(routes->Requests().empty());
}

}  // namespace
}  // namespace pc::hostsim
