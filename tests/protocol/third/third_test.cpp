// Validators and the empty and absent forms of the third service records.
#include "protocol/third/third.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/runtime/codec.h"
#include "../rule_test_support.h"
#include "protocol/runtime/registry.h"

namespace proto = pc::protocol;
namespace third = pc::protocol::third;

namespace {

using namespace pc::protocol::testing;

// The defaults satisfy the token and account rules, so a row that gives only a platform tests the
// platform alone.
third::FcmUpdateTokenReq Token(int32_t platform, std::string token = "t", std::string account = "a") {
  return {.PlatformID = platform, .FcmToken = std::move(token), .Account = std::move(account)};
}

// Accepted platforms are 1 to 12, with 0 and 13 as the nearest refused values. The rules run in
// the order platform, token, account: with platform 0 and both strings empty the platform is
// reported, and with platform 5 the token is.
TEST(ThirdCheck, FcmUpdateTokenReq) {
  ExpectChecks<third::FcmUpdateTokenReq>({
      {"platform 0", Token(0), "platformID is invalidate"},
      {"platform -1", Token(-1), "platformID is invalidate"},
      {"platform 13", Token(13), "platformID is invalidate"},
      {"platform 0 before the token", Token(0, "", ""), "platformID is invalidate"},
      {"platform 1", Token(1), ""},
      {"platform 12", Token(12), ""},
      {"no token, no account", Token(5, "", ""), "FcmToken is empty"},
      {"no account", Token(5, "t", ""), "account is empty"},
  });
}

TEST(ThirdCheck, BadgeAndUploads) {
  ExpectChecks<third::SetAppBadgeReq>({
      {"no user", {.AppUnreadCount = 3}, "UserID is empty"},
      {"negative count passes", {.UserID = "u", .AppUnreadCount = -5}, ""},
  });
  // The two rows work as a pair. The prefix alone passes and everything except the prefix fails,
  // so no other field is required, not even a size or a hash. The same pair follows for completing
  // an upload.
  ExpectChecks<third::InitiateMultipartUploadReq>({
      {"only the prefix", {.UrlPrefix = "https://x/"}, ""},
      {"everything but the prefix",
       {.Hash = "h", .Size = 10, .PartSize = 5, .MaxParts = 2, .Cause = "c", .Name = "n", .ContentType = "t"},
       "UrlPrefix is empty"},
  });
  ExpectChecks<third::CompleteMultipartUploadReq>({
      {"only the prefix", {.UrlPrefix = "https://x/"}, ""},
      {"everything but the prefix",
       {.UploadID = "id", .Parts = std::vector<std::string>{"p1"}, .Name = "n", .ContentType = "t", .Cause = "c"},
       "UrlPrefix is empty"},
  });
}

TEST(ThirdWire, EmptyAndAbsentRecords) {
  // The fallback "x" keeps a failed Marshal apart from a successful one that yields no bytes,
  // which is the expected result here.
  EXPECT_EQ(proto::Marshal(third::PartLimitReq{}).value_or("x"), "");
  EXPECT_EQ(proto::Marshal(third::FcmUpdateTokenResp{}).value_or("x"), "");
  EXPECT_EQ(proto::Marshal(third::SetAppBadgeResp{}).value_or("x"), "");
  EXPECT_EQ(Json(third::PartLimitReq{}), "{}");
  EXPECT_EQ(Json(third::FcmUpdateTokenResp{}), "{}");
  EXPECT_EQ(Json(third::SetAppBadgeResp{}), "{}");

  // An absent nested record is written as null and its key stays. Once the record is present, its
  // zero numbers are written too, and its unset sign is null.
  EXPECT_EQ(Json(third::InitiateMultipartUploadResp{.Url = "u"}), R"({"url":"u","upload":null})");
  EXPECT_EQ(Json(third::InitiateMultipartUploadResp{.Url = "u", .Upload = third::UploadInfo{.UploadID = "id"}}),
            R"({"url":"u","upload":{"uploadID":"id","partSize":0,"sign":null,"expireTime":0}})");
}

TEST(ThirdSchema, StandsAloneWithItsService) {
  const proto::FileMeta* f = proto::FindFile("third/third.proto");
  // Must stop the test on failure, since f is dereferenced below.
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->imports.empty());
  EXPECT_EQ(f->messages.size(), 14u);
  // The position of the message among the 14 in its file, counted from 0. Inserting a message
  // before it shifts this number.
  EXPECT_EQ(third::FcmUpdateTokenReq::Descriptor().path, std::vector<int>{10});
  EXPECT_NE(proto::FindMessage("ombrix.third.FcmUpdateTokenReq"), nullptr);
}

}  // namespace
