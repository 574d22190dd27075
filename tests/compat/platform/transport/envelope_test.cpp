/*
 * Checks three steps of a platform call without any network: decoding the answer envelope,
 * deciding whether a failed send may be repeated, and running the retry loop. Decoding accepts two
 * naming styles for code, message and key. The retry decision combines the kind of error with the
 * method and with whether the request had been written. Hooks replace the real waiting, so the
 * loop runs at once.
 */
#include <gtest/gtest.h>

#include "compat/platform/transport/envelope.h"
#include "compat/platform/transport/retry.h"
#include "compat/platform/transport/send_error.h"

namespace pc::transport {
namespace {

TEST(Envelope, DecodesBothStylesAndRefusesOtherShapes) {
  struct Case {
    const char* body;
    bool ok;
    int64_t code;
    const char* str_code;
    const char* message;
    const char* detail;
  } cases[] = {
      {R"({"code":0,"message":"ok","strCode":"OK","data":[1,2]})", true, 0, "OK", "ok", ""},
      {R"({"errCode":5,"errMsg":"m","errKey":"  ","strCode":"S","errDlt":"d","code":9})", true, 5, "S", "m", "d"},
      {R"({"errCode":5,"errMsg":"m","errKey":"K","strCode":"S"})", true, 5, "K", "m", ""},
      {R"({"errCode":0,"code":7,"message":"p","errDlt":"ignored"})", true, 7, "", "p", ""},
      {"null", true, 0, "", "", ""},
      {"[]", false, 0, "", "", ""},
      {R"({"code":"1"})", false, 0, "", "", ""},
      {R"({"code":1.5})", false, 0, "", "", ""},
      {"", false, 0, "", "", ""},
  };
  // A non-zero errCode wins over code, so 5 beats 9; with errCode 0 the other style is read,
  // giving 7 and "p" and ignoring errDlt. A blank errKey gives way to strCode. JSON null counts as
  // an empty envelope, but an array, a code in quotes or a fractional code is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto env = parsePlatformEnvelope(c.body);
    ASSERT_EQ(env.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(errs::Text(env.error()).starts_with("decode response: "));
      // A refused body has no envelope to compare, and reading one would be undefined.
      continue;
    }
    EXPECT_EQ(env->Code, c.code);
    EXPECT_EQ(env->StrCode, c.str_code);
    EXPECT_EQ(env->Message, c.message);
    EXPECT_EQ(env->Detail, c.detail);
  }
}

TEST(Envelope, DecodeAuthAction) {
  EXPECT_EQ(errs::Text(DecodeAuthAction(nullptr).error()), "empty action data");
  EXPECT_FALSE(DecodeAuthAction(nlohmann::ordered_json::parse(R"({"action":3})")));
  auto a = DecodeAuthAction(nlohmann::ordered_json::parse(R"({"action":"mfa","actionData":{"b":1,"a":2}})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->action, "mfa");
  // The keys inside actionData keep their order, b before a, where a sorting JSON type would swap
  // them. The restored flag is not written while it is false.
  EXPECT_EQ(ToJSON(*a).dump(), R"({"action":"mfa","actionData":{"b":1,"a":2}})");
  a->restoredFromFrozen = true;
  EXPECT_EQ(ToJSON(*a)["restoredFromFrozen"], true);
}

TEST(Retry, TransientErrorsAndWhenTheyMayBeRetried) {
  auto send_err = [](std::string text, SendError::Facts f = {}) { return NewSendError(std::move(text), f); };
  struct Case {
    errs::Error err;
    bool transient;
  } cases[] = {
      {nullptr, false},
      {send_err("Operation timed out", {.timeout = true}), true},
      {errs::DeadlineExceeded(), true},
      {send_err("Recv failure: Connection reset by peer"), true},
      {send_err("Send failure: Broken pipe"), true},
      {send_err("Failed to connect: No route to host"), true},
      {send_err("Network is unreachable"), true},
      {send_err("network is down"), true},
      {send_err("Socket is not connected"), true},
      {send_err("Failed to connect to 127.0.0.1 port 1: Connection refused"), false},
      {errs::Canceled(), false},
      {errs::New("mTLS: production build requires embedded ..."), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(errs::Text(c.err));
    // Being unable to connect is not enough to count as transient: a refused connection is final,
    // and so are cancellation and a missing certificate.
    EXPECT_EQ(IsTransientDialError(c.err), c.transient);
  }
  HttpRequest get{.method = "GET"}, post{.method = "POST"};
  auto reset_written = send_err("Connection reset by peer", {.written = true});
  auto reset_unwritten = send_err("Connection reset by peer", {.written = false});
  // Repeating a GET is harmless even after it was written. A POST may be repeated only if nothing
  // was written, since the server could already have acted on it; a timeout does not change that.
  EXPECT_TRUE(MayRetry(get, reset_written));
  EXPECT_FALSE(MayRetry(post, reset_written));
  EXPECT_TRUE(MayRetry(post, reset_unwritten));
  EXPECT_FALSE(MayRetry(post, send_err("timed out", {.timeout = true, .written = true})));
}

TEST(Retry, GivesUpAfterThreeSendsAndStopsWhenCancelledWhileWaiting) {
  int sends = 0;
  std::vector<std::string> delays;
  RetryHooks hooks;
  // Returning true means the wait ran to its end; false means it was interrupted and ends the
  // loop.
  hooks.sleep = [](std::chrono::milliseconds, const CallCtx&) { return true; };
  hooks.on_retry = [&](const CallCtx&, const HttpRequest&, int, const std::string& d, const errs::Error&) {
    delays.push_back(d);
  };
  auto build = [] { return std::expected<HttpRequest, errs::Error>(HttpRequest{.method = "GET"}); };
  auto send = [&](const HttpRequest&) -> std::expected<HttpResponse, errs::Error> {
    ++sends;
    return std::unexpected(NewSendError("connection reset", {}));
  };
  int resets = 0;
  auto r = DoWithTransientRetry({}, build, send, [&] { ++resets; }, hooks);
  EXPECT_FALSE(r);
  // Three sends have two gaps between them, so there are two resets and two delays, the second
  // double the first: 400ms, then 800ms.
  EXPECT_EQ(sends, 3);
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(delays, (std::vector<std::string>{"400ms", "800ms"}));

  sends = 0;
  hooks.sleep = [](std::chrono::milliseconds, const CallCtx&) { return false; };
  // The interrupted wait ends the loop after one send, and the caller gets the cancellation
  // instead of the connection error. The reset callback may be null.
  auto c = DoWithTransientRetry({}, build, send, nullptr, hooks);
  EXPECT_EQ(sends, 1);
  EXPECT_TRUE(errs::Is(c.error(), errs::Canceled()));

  // A fraction is written only when there is one: 1200 ms gives "1.2s" and 2000 ms gives "2s".
  EXPECT_EQ(DurationText(std::chrono::milliseconds(1200)), "1.2s");
  EXPECT_EQ(DurationText(std::chrono::milliseconds(2000)), "2s");
}

}  // namespace
}  // namespace pc::transport
