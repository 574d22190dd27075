/*
 * Checks how JSON parameter text becomes typed records and how a decoding failure becomes a
 * caller's error. The strict decoder returns a record or an error, the lenient one always returns
 * a record, and two further forms fall back to a zero record or to a second record type. The rule
 * table then ties an operation name to its decoder and failure handling, which ParamFailure
 * applies to a strict decoder's error.
 */
#include "export/api_impl/core/params/params.h"

#include <gtest/gtest.h>

#include <set>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/vymodel.h"

namespace pc::export_api_impl_params {
namespace {

using vymodel::ConvUniqueModel;

// The optional fields keep an absent coordinate apart from a given 0.
struct ScreenshotCaptureParam {
  uint32_t displayId = 0;
  std::optional<int32_t> x, y, w, h;
  std::string format;
  PC_JSONX_FIELDS(ScreenshotCaptureParam, PC_JX(displayId), PC_JX(x), PC_JX(y), PC_JX(w), PC_JX(h), PC_JX(format))
};

struct MsgIdSyncParam {
  std::string msgId;
  int32_t convType = 0;
  std::string convId;
  PC_JSONX_FIELDS(MsgIdSyncParam, PC_JX(msgId), PC_JX(convType), PC_JX(convId))
};

// The embedded record has no key of its own: its fields are read from the same JSON level as
// recvOpt.
struct ConvRecvOptParams {
  ConvUniqueModel conv;
  int32_t recvOpt = 0;
  PC_JSONX_FIELDS(ConvRecvOptParams, PC_JX_EMBED(conv), PC_JX(recvOpt))
};

TEST(ParamDecoding, EmptyAndNullGiveZeroRecords) {
  for (const char* text : {"", "null", " null "}) {
    auto strict = parseJSONParam<ConvUniqueModel>(text);
    ASSERT_TRUE(strict) << text;
    // The written text has no spaceId, although the record has that field, so an empty one is left
    // out.
    EXPECT_EQ(jsonx::Write(*strict), R"({"nodeId":"","convType":0,"convId":""})");
    EXPECT_EQ(syncParseParam<ConvUniqueModel>(text).convType, 0);
  }
}

TEST(ParamDecoding, SyntaxFailuresLeaveNothingSet) {
  // Three spaces fail where the empty string is accepted. Text after a complete object fails too,
  // and the lenient decoder then keeps nothing, not even the convId it had already passed.
  for (const char* text : {"   ", R"({"convId":"c")", R"({"convId":"c"} x)", R"({"convId":"c"}{})", "[1]"}) {
    EXPECT_FALSE(parseJSONParam<ConvUniqueModel>(text)) << text;
    EXPECT_EQ(syncParseParam<ConvUniqueModel>(text).convId, "") << text;
  }
}

TEST(ParamDecoding, KeysFoldDuplicatesAndTypeFailures) {
  // Keys match without regard to case and the last duplicate wins, so nodeId ends as "b". Unknown
  // keys are skipped.
  auto r = parseJSONParam<ConvUniqueModel>(R"({"NodeId":"a","nodeid":"b","CONVID":"c","other":[1,{}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nodeId, "b");
  EXPECT_EQ(r->convId, "c");

  // A type failure, unlike a syntax failure, costs the lenient decoder only the field concerned:
  // convType stays 0 while convId and spaceId are still filled.
  const char* typed = R"({"convType":"101","convId":"c1","nodeId":7,"spaceId":"s"})";
  auto strict = parseJSONParam<ConvUniqueModel>(typed);
  ASSERT_FALSE(strict);
  EXPECT_NE(errs::Text(strict.error()).find("convType"), std::string::npos);  // the first failure
  auto lenient = syncParseParam<ConvUniqueModel>(typed);
  EXPECT_EQ(lenient.convId, "c1");
  EXPECT_EQ(lenient.spaceId, "s");
  EXPECT_EQ(lenient.convType, 0);

  // Integers must be written plainly and fit: 1e2 is refused although it equals 100, and
  // 2147483648 is one above the int32 maximum.
  for (const char* bad : {R"({"convType":1.5})", R"({"convType":1e2})", R"({"convType":2147483648})",
                          R"({"convType":true})"}) {
    EXPECT_FALSE(parseJSONParam<ConvUniqueModel>(bad)) << bad;
  }
}

TEST(ParamDecoding, OptionalIntegersAndEmbeddedRecords) {
  auto p = syncParseParam<ScreenshotCaptureParam>(R"({"displayId":4294967295,"x":0,"w":"1"})");
  EXPECT_EQ(p.displayId, 4294967295u);
  EXPECT_EQ(p.x, 0);
  EXPECT_FALSE(p.y.has_value());
  EXPECT_FALSE(p.w.has_value());
  EXPECT_FALSE(parseJSONParam<ScreenshotCaptureParam>(R"({"displayId":-1})"));

  auto e = parseJSONParam<ConvRecvOptParams>(R"({"nodeId":"n","convType":100,"convId":"c","recvOpt":2})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->conv.convId, "c");
  EXPECT_EQ(e->recvOpt, 2);
}

TEST(ParamDecoding, FallbackForms) {
  struct LastVersion {
    bool refresh = false, fromUser = false;
    PC_JSONX_FIELDS(LastVersion, PC_JX(refresh), PC_JX(fromUser))
  };
  // refresh is true in the text before it breaks off, yet the result is the zero record.
  EXPECT_FALSE(parseJSONParamOrZero<LastVersion>(R"({"refresh":true,)").refresh);

  // The number in msg doesn't fit the first form, so the second is tried and index 1 is returned.
  auto r = parseJSONParamEither<vymodel::DownloadMsgElemOption, MsgIdSyncParam>(R"({"msgId":"m1","msg":5})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->index(), 1u);
  EXPECT_EQ(std::get<1>(*r).msgId, "m1");
  EXPECT_FALSE((parseJSONParamEither<vymodel::DownloadMsgElemOption, MsgIdSyncParam>("{")));
}

TEST(ParamFailureMapping, ArgsListAndPassOn) {
  auto broken = parseJSONParam<ConvUniqueModel>("{");
  ASSERT_FALSE(broken);
  // The same broken text gives 50110 for an operation with the argument rule, and 50999 where the
  // decoder's error is passed on unchanged. A null error stays null.
  auto space = errcode::CallbackError(ParamFailure("SpaceApply", broken.error()));
  EXPECT_EQ(space.code, 50110);
  EXPECT_EQ(space.str_code, "err_args");
  auto grp = errcode::CallbackError(ParamFailure("GrpDisband", broken.error()));
  EXPECT_EQ(grp.code, 50999);
  EXPECT_EQ(grp.str_code, "err_core_unknown");
  EXPECT_FALSE(ParamFailure("SpaceApply", nullptr));
}

TEST(ParamFailureMapping, TableIsConsistent) {
  std::set<std::string_view> seen;
  size_t args = 0;
  for (const auto& r : ParamRules()) {
    EXPECT_TRUE(seen.insert(r.operation).second) << r.operation;
    // The two columns must agree in both directions: a lenient rule has no failure handling, and a
    // strict one must name some.
    EXPECT_EQ(r.decoder == Decoder::kLenient, r.failure == OnFailure::kNone) << r.operation;
    if (r.failure == OnFailure::kArgs) ++args;
  }
  EXPECT_EQ(args, 12u);
  ASSERT_TRUE(FindParamRule("ConvGetTranslateConfig"));
  EXPECT_EQ(FindParamRule("ConvGetTranslateConfig")->failure, OnFailure::kArgs);
  EXPECT_EQ(FindParamRule("ConvSetActiveSync")->decoder, Decoder::kLenient);
  EXPECT_EQ(FindParamRule("AppGetLastVersion")->failure, OnFailure::kZeroRecord);
  EXPECT_EQ(FindParamRule("MsgCancelDownload")->failure, OnFailure::kSecondForm);
  EXPECT_EQ(FindParamRule("NoSuchOperation"), nullptr);
}

}  // namespace
}  // namespace pc::export_api_impl_params
