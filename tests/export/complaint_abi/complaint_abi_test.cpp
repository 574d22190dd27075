// The complaint calls build their bodies from the host's parameters and the selected node, refuse
// what cannot be sent before any request, and hand the platform's data on as an object; the local
// object upload answers the object's reference only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/complaint_routes.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

// Each test sends an operation through Call and then reads what the node's complaint routes
// recorded, so both the answer and the body that left the library are checked. Bodies of a route
// add up over the calls, which is why tests compare a count taken before with one taken after, or
// look at the last body.
class ComplaintCalls : public SignedInSuite<ComplaintCalls> {
 public:
  static constexpr const char* kAccount = "acc-complaint";

 protected:
  devnode::ComplaintRoutes& Routes() { return host->node().complaints(); }
  size_t Requests(const char* name) { return Routes().Bodies(name).size(); }
  Envelope Call(const char* op, const json& params) {
    return host->lib().CallAsync(op, params.dump().c_str(), host->Ctx("t-cmp").c_str()).only();
  }
};

TEST_F(ComplaintCalls, SubmitFillsANodeTargetAndRefusesWhatCannotBeSent) {
  const struct {
    const char* name;
    json params;
    int64_t code;  // 0: sent
    // Read for the sent rows only; the refused rows leave it empty.
    json sentTarget;  // targetId, targetName of the body
  } cases[] = {
      {"node complaint without target: the selected node twice",
       {{"targetType", 3}, {"reason", 2}, {"content", "spam"}}, 0, {"n1", "n1"}},
      {"node complaint naming the node, with a name",
       {{"targetType", 3}, {"targetId", " n1 "}, {"targetName", "Node"}, {"content", "x"}}, 0, {"n1", "Node"}},
      {"node complaint naming another node", {{"targetType", 3}, {"targetId", "n2"}, {"content", "x"}}, 50110, {}},
      {"a space target without space", {{"targetType", 1}, {"targetId", "u1"}, {"targetName", "U"}, {"content", "x"}},
       50110, {}},
      {"content of spaces only",
       {{"targetType", 1}, {"targetId", "u1"}, {"targetName", "U"}, {"content", "   "}, {"spaceId", "main"}}, 50110, {}},
      {"no target name",
       {{"targetType", 1}, {"targetId", "u1"}, {"targetName", " "}, {"content", "x"}, {"spaceId", "main"}}, 50110, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, because the sent rows before a refused one have already left their
    // bodies on the route.
    const size_t before = Requests("submit");
    const auto answer = Call("ComplaintSubmit", c.params);
    ASSERT_EQ(answer.code(), c.code) << answer.text;
    if (c.code != 0) {
      EXPECT_EQ(answer.strCode(), "err_args");
      EXPECT_EQ(Requests("submit"), before) << "nothing sent";
      // A refused row recorded nothing, so going on to back() would check the body of an earlier
      // row.
      continue;
    }
    const json body = Routes().Bodies("submit").back();
    // The id " n1 " of the second row goes out as "n1": it is trimmed before it is compared with
    // the selected node.
    EXPECT_EQ(body["targetId"], c.sentTarget[0]);
    EXPECT_EQ(body["targetName"], c.sentTarget[1]);
    // Holds for the table as it is, since both sent rows are of type 3; a sent row of another type
    // needs an expected type of its own.
    EXPECT_EQ(body["targetType"], 3);
  }
}

TEST_F(ComplaintCalls, ASpaceComplaintCarriesItsSpaceTheContentAsGivenAndNullAttachments) {
  auto answer = Call("ComplaintSubmit", {{"targetType", 1}, {"targetId", " u1 "}, {"targetName", " User "},
                                         {"reason", 4}, {"content", "  leading"}, {"spaceId", " main "}});
  ASSERT_EQ(answer.code(), 0) << answer.text;
  json body = Routes().Bodies("submit").back();
  // Id, name and space are trimmed, while the content keeps its leading blanks. Blank content is
  // still refused, as the test above shows, so that check must not change the text that is sent.
  EXPECT_EQ(body["targetId"], "u1");
  EXPECT_EQ(body["targetName"], "User");
  EXPECT_EQ(body["content"], "  leading");
  EXPECT_EQ(body["reason"], 4);
  EXPECT_EQ(body["spaceId"], "main");
  // Has to come before the null check: operator[] on a json that is not const inserts a missing
  // key as null, and an absent field would then pass as a null one.
  ASSERT_TRUE(body.contains("attachmentObjectIds"));
  EXPECT_TRUE(body["attachmentObjectIds"].is_null());

  answer = Call("ComplaintSubmit", {{"targetType", 2}, {"targetId", "g"}, {"targetName", "G"}, {"content", "c"},
                                    {"attachmentObjectIds", {"o1", "o2"}}, {"spaceId", "main"}});
  ASSERT_EQ(answer.code(), 0) << answer.text;
  EXPECT_EQ(Routes().Bodies("submit").back()["attachmentObjectIds"], json({"o1", "o2"}));
}

TEST_F(ComplaintCalls, ListPagesWithADefaultLimitAndGetAndRevokeNeedAnId) {
  const struct {
    json params;
    json limit;
    json cursor;
  } lists[] = {
      {{{"spaceId", "main"}}, 20, ""},
      {{{"spaceId", "main"}, {"limit", 0}}, 20, ""},
      {{{"spaceId", "main"}, {"limit", -3}, {"lastCursor", "c-2"}}, 20, "c-2"},
      {{{"spaceId", "main"}, {"limit", 5}}, 5, ""},
  };
  // A limit that is missing, 0 or negative becomes 20, while 5 is kept. A missing cursor is sent
  // as an empty string, not left out.
  for (const auto& l : lists) {
    const auto answer = Call("ComplaintList", l.params);
    ASSERT_EQ(answer.code(), 0) << answer.text;
    const json body = Routes().Bodies("list").back();
    EXPECT_EQ(body["limit"], l.limit);
    EXPECT_EQ(body["lastCursor"], l.cursor);
    EXPECT_EQ(body["spaceId"], "main");
  }
  EXPECT_EQ(Call("ComplaintList", {{"limit", 5}}).code(), 50110);

  for (const char* op : {"ComplaintGet", "ComplaintRevoke"}) {
    SCOPED_TRACE(op);
    // The std::string is needed because == on two const char* compares addresses, not text.
    const char* route = std::string(op) == "ComplaintGet" ? "get" : "revoke";
    const size_t before = Requests(route);
    EXPECT_EQ(Call(op, {{"complaintId", "  "}, {"spaceId", "main"}}).code(), 50110);
    EXPECT_EQ(Call(op, {{"complaintId", "c1"}}).code(), 50110);
    // Covers both refusals above, the blank id and the missing space.
    EXPECT_EQ(Requests(route), before);
    const auto answer = Call(op, {{"complaintId", " c1 "}, {"spaceId", "main"}});
    ASSERT_EQ(answer.code(), 0) << answer.text;
    EXPECT_EQ(Routes().Bodies(route).back(), (json{{"complaintId", "c1"}, {"spaceId", "main"}}));
    // The id is the node's "cmp-1", not the "c1" asked for, so the data comes from the platform's
    // answer and is no echo of the parameters. The route name shows that get and revoke are not
    // swapped.
    EXPECT_EQ(json::parse(answer.data()), (json{{"complaintId", "cmp-1"}, {"route", route}}));
  }
}

TEST_F(ComplaintCalls, AnAnswerThatIsNoObjectReachesTheHostAsAnEmptyObject) {
  for (const json& data : {json(nullptr), json::array({1, 2}), json("text")}) {
    Routes().SetData("get", data);
    const auto answer = Call("ComplaintGet", {{"complaintId", "c1"}, {"spaceId", "main"}});
    ASSERT_EQ(answer.code(), 0) << answer.text;
    // The code stays 0; only the data is replaced, so a host can always parse an object here.
    EXPECT_EQ(json::parse(answer.data()), json::object()) << data.dump();
  }
}

TEST_F(ComplaintCalls, ObjectUploadLocalAnswersTheObjectsReferenceOnly) {
  EXPECT_EQ(Call("ObjectUploadLocal", {{"path", "   "}}).code(), 50110);
  const auto missing = Call("ObjectUploadLocal", {{"path", (host->baseDir() / "none.bin").string()}});
  EXPECT_EQ(missing.code(), 50126);
  EXPECT_EQ(missing.strCode(), "err_file_local");
  // Looks at the whole journal, so it also relies on nothing having used the node's object routes
  // before this point.
  EXPECT_TRUE(host->node().objects().Journal().empty());

  const auto path = host->baseDir() / "report.zip";
  // 6 MiB is more than one part of 5 MiB, so parts 0 and 1 must exist; a file of 5 MiB or less
  // would give only part 0. The unnamed stream closes at the end of the statement, so the file is
  // complete before the upload reads it.
  std::ofstream(path, std::ios::binary) << std::string(6 * 1024 * 1024, 'r');
  const auto answer = Call("ObjectUploadLocal", {{"path", " " + path.string() + " "}});
  ASSERT_EQ(answer.code(), 0) << answer.text;
  const json got = json::parse(answer.data());
  // The exact count catches any field added beside providerId, objectId and objectKey.
  ASSERT_EQ(got.size(), 3u) << got.dump();
  EXPECT_EQ(got["providerId"], devnode::ObjectStore::kProviderId);
  const std::string objectId = got["objectId"];
  EXPECT_TRUE(host->node().objects().StoredPart(objectId, 0));
  EXPECT_TRUE(host->node().objects().StoredPart(objectId, 1)) << "parts of 5 MiB";
  EXPECT_FALSE(got["objectKey"].get<std::string>().empty());
  const auto prepare = host->node().objects().Bodies(devnode::ObjectStore::kPreparePath).back();
  // The call passes only a path and the file holds nothing but 'r', so the type can only come from
  // the .zip extension.
  EXPECT_EQ(prepare["contentType"], "application/zip");
}

}  // namespace
}  // namespace pc::hostsim
