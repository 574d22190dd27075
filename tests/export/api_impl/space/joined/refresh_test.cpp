/*
 * Drives a joined-space refresh against a scripted node and checks both what the caller gets and
 * what stays stored. The fixture signs in and saves a known good snapshot, Answer scripts the
 * node's reply, Refresh makes the call, and Stored reads the snapshot back through the normal load
 * path. An answer has to be scripted before Refresh runs. A usable answer replaces the snapshot,
 * while a failed or misshapen one must leave it as it was.
 */
#include "../../core/platform_session/fixture.h"
#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "export/api_impl/space/joined/joined_list.h"
#include "export/api_impl/space/joined/snapshot.h"

namespace pc::api_impl::testing {
namespace {

using namespace joined_space;
using JJ = joined_space::Json;

// What the host is told: the node's answer for a platform failure, else the host error.
int ReportedCode(const errs::Error& err) {
  if (auto he = transport::AsHTTPError(err)) return he->Code;
  return errcode::CallbackError(err).code;
}

class JoinedSpaceRefreshTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SignIn("atk-current");
    saveJoinedSpaceSnapshot("n1", "acc1", kGood);
  }
  void Answer(std::string body) {
    node_->routes().Script("POST", std::string(kJoinedSpaceListPath), {.body = std::move(body)});
  }
  // The padded node and account ids are deliberate: Stored reads under "n1" and "acc1", so a
  // refresh that did not trim them would save under another key and leave kGood in view.
  std::expected<JJ, errs::Error> Refresh() { return refreshJoinedSpaceList(kCtx, host_.get(), "t", " n1 ", "acc1 "); }
  JJ Stored() const {
    auto s = loadJoinedSpaceSnapshot("n1", "acc1");
    return JJ{{"main", s.main}, {"list", s.list}};
  }
  // In-class initialisers run at construction, so kGood is ready when SetUp saves it although it
  // is declared below.
  const JJ kGood = JJ::parse(R"({"main":{"name":"Home"},"list":[{"spaceId":"old","spaceMember":{"joinTime":1}}]})");
};

TEST_F(JoinedSpaceRefreshTest, TheNodesAnswerReplacesTheSnapshotAndKeepsUnknownKeys) {
  Answer(R"({"code":0,"data":{"main":{"spaceId":"x","name":"M","bogus":1},
      "list":[{"spaceId":"s1","spaceMember":{"joinTime":"5"},"future":{"a":1}}],"total":1}})");
  auto got = Refresh();
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ((*got)["total"], 1);
  EXPECT_EQ((*got)["main"], normalizeJoinedMain(JJ{{"name", "M"}}));
  JJ stored = Stored();
  EXPECT_EQ(stored["main"]["name"], "M");
  EXPECT_FALSE(stored["main"].contains("bogus"));
  ASSERT_EQ(stored["list"].size(), 1u);
  EXPECT_EQ(stored["list"][0]["future"]["a"], 1);

  auto sent = RequestsTo(std::string(kJoinedSpaceListPath));
  ASSERT_EQ(sent.size(), 1u);
  JJ body = JJ::parse(sent[0].body);
  body.erase("spaceId");  // every platform call carries the interface space
  EXPECT_EQ(body, JJ::object());
}

TEST_F(JoinedSpaceRefreshTest, NoJoinedSpacesStoresTheDefaults) {
  for (const char* data : {"null", "{}", R"({"list":null})"}) {
    SCOPED_TRACE(data);
    // Puts the good snapshot back for each answer, otherwise the defaults left by the previous
    // round would let a refresh that stores nothing pass.
    saveJoinedSpaceSnapshot("n1", "acc1", kGood);
    Answer(std::string(R"({"code":0,"data":)") + data + "}");
    auto got = Refresh();
    ASSERT_TRUE(got) << errs::Text(got.error());
    EXPECT_EQ((*got)["list"], JJ::array());
    EXPECT_EQ(Stored(), (JJ{{"main", normalizeJoinedMain(JJ::object())}, {"list", JJ::array()}}));
  }
}

TEST_F(JoinedSpaceRefreshTest, FailuresAndMalformedAnswersKeepTheGoodSnapshot) {
  struct Case {
    const char* name;
    std::string body;
    int code;
  };
  // A node error keeps its own code, here 30001, while a successful answer whose data is a list or
  // a text is reported as 50999.
  const Case cases[] = {
      {"node error", R"({"code":30001,"strCode":"X","message":"m"})", 30001},
      {"list answer", R"({"code":0,"data":[1,2]})", 50999},
      {"text answer", R"({"code":0,"data":"spaces"})", 50999},
      {"undecodable body", "{not json", 50105},  // the platform client refuses it as a transport failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.body);
    auto got = Refresh();
    ASSERT_FALSE(got);
    EXPECT_EQ(ReportedCode(got.error()), c.code);
    // The expected main is normalised because a stored main comes back in that form, not as the
    // bare name saved in SetUp.
    EXPECT_EQ(Stored(), (JJ{{"main", normalizeJoinedMain(kGood["main"])}, {"list", kGood["list"]}}));
  }
  EXPECT_FALSE(decodeJoinedSpaceListJSON("{not json"));
  EXPECT_FALSE(decodeJoinedSpaceListJSON("7"));
  // Blank text decodes as a valid answer, unlike broken JSON or a bare number.
  EXPECT_TRUE(decodeJoinedSpaceListJSON(" "));
}

}  // namespace
}  // namespace pc::api_impl::testing
