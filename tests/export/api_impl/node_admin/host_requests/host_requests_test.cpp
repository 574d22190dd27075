/*
 * Checks which path texts may be joined to the platform address, and how a plain HTTP request ends
 * when the server stalls or its answer is too big. The path cases work on text alone. The request
 * cases start a local echo listener for each test and send to it through a real client, and their
 * failures are recognised by the numeric code that one helper takes out of the error.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "compat/errcode/errcode.h"
#include "compat/objectstore/object_client.h"
#include "export/api_impl/node_admin/host_requests/platform_path.h"
#include "export/api_impl/node_admin/host_requests/simple_request.h"
#include "tools/devnode/echo_listener.h"

namespace pc::api_impl::host_requests {
namespace {

// Returns 0 for an error that carries no such code, so a comparison with an expected code fails
// instead of crashing.
int32_t CompatCodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr c;
  return errcode::AsCompatError(err, &c) ? c->Code : 0;
}

TEST(PlatformPathTest, APathStaysOnThePlatformHost) {
  const struct {
    const char* base;
    const char* uri;
    bool allowed;
  } cases[] = {
      {"https://p.example:8443", "/platform/x", true},
      {"https://p.example:8443/", "//x.example/p", true},
      {"https://p.example:8443", "@x.example/p", true},
      {"https://u@p.example", "x?next=https://q.example", true},
      {"https://p.example", "\\\\q.example/p", true},
      {"https://p.example", "/a\r\nHost: q.example", false},
      {"https://p.example", "/a\tb", false},
      {"https://p.example", "/a\x7f", false},
      {"https://p.example", "  ", false},
      {"", "/platform/x", true},  // no address: the platform layer answers
  };
  for (const auto& c : cases) {
    // The check returns an error or null, so null means allowed. The refused rows are blank or
    // hold a control character.
    EXPECT_EQ(!checkPlatformPath(c.base, c.uri), c.allowed) << c.base << " " << c.uri;
  }
  // The length is given because a plain literal would end at the NUL and hide it from the check.
  EXPECT_TRUE(checkPlatformPath("https://p.example", std::string_view("/a\0b", 4)));
  EXPECT_EQ(addressHost(" HTTPS://user:pw@P.example:1/x?y#z "), "p.example:1");
  EXPECT_EQ(addressHost("p.example/x"), "");
}

class SimpleRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pki = devnode::TestPki::Load();
    ASSERT_TRUE(pki);
    pki_ = std::move(*pki);
    echo_ = std::make_unique<devnode::EchoListener>(pki_);
    std::string err;
    ASSERT_TRUE(echo_->Start(&err)) << err;
  }
  objectstore::Client MakeClient(std::chrono::milliseconds noProgress) {
    // Only the stall limit differs from the defaults; the stall test sets 300 ms to end quickly.
    auto o = objectstore::DefaultClientOptions(true);
    o.no_progress_limit = noProgress;
    return objectstore::Client(std::move(o));
  }
  devnode::TestPki pki_;
  std::unique_ptr<devnode::EchoListener> echo_;
};

TEST_F(SimpleRequestTest, AStallFailsAsATransportError) {
  const auto client = MakeClient(std::chrono::milliseconds(300));
  SimpleHTTPRequestParam p;
  p.url = echo_->httpsUrl() + "/stall";
  auto got = sendSimpleRequest({}, p, client);
  ASSERT_FALSE(got);
  EXPECT_EQ(CompatCodeOf(got.error()), errcode::kNetTransport);
  EXPECT_EQ(echo_->RequestsOf("/stall").size(), 1u) << "never sent again";
}

TEST_F(SimpleRequestTest, TheAnswerCapIsExact) {
  const auto client = MakeClient(objectstore::kNoProgressLimit);
  SimpleHTTPRequestParam p;
  p.url = echo_->httpUrl() + "/big/" + std::to_string(kMaxSimpleAnswerBytes);
  auto whole = sendSimpleRequest({}, p, client);
  ASSERT_TRUE(whole) << errs::Text(whole.error());
  EXPECT_EQ((*whole)["body"].get_ref<const std::string&>().size(), kMaxSimpleAnswerBytes);
  // One byte over the cap fails the whole request; no shortened body is returned.
  p.url = echo_->httpUrl() + "/big/" + std::to_string(kMaxSimpleAnswerBytes + 1);
  auto over = sendSimpleRequest({}, p, client);
  ASSERT_FALSE(over);
  EXPECT_EQ(CompatCodeOf(over.error()), errcode::kNetTransport);
}

}  // namespace
}  // namespace pc::api_impl::host_requests
