/*
 * Builds the requests for deleting, setting and listing conversations and sends them through
 * doPlatformAuthWithRefresh. Delete and set keep only the error of the answer. A list pull checks
 * its preconditions, posts one page request and decodes the answer in two steps: a wire struct
 * first, then the page with its baseline converted by parsePullBaseline.
 */
#include "export/api_impl/core/platform_session/conversation_calls.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "compat/errcode/errcode.h"
#include "compat/session/records.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::platform_session {
namespace {

using session::TrimSpace;

constexpr std::string_view kConvDeletePath = "/platform/space/conversation/delete";
constexpr std::string_view kConvSetPath = "/platform/space/conversation/set";
constexpr std::string_view kPullListPath = "/platform/space/conversation/pullList";

// The answer as the server sends it; the baseline is read by hand (number or decimal text).
struct PullListWire {
  std::vector<vymodel::ConvVO> convList;
  std::vector<vymodel::ConvVO> changeList;
  bool hasMore = false;
  std::string cursor;
  bool reset = false;
  // Kept as undecoded JSON because a typed integer field could not take both the number and the
  // text form.
  nlohmann::json baseline;
  PC_JSONX_FIELDS(PullListWire, PC_JX(convList), PC_JX(changeList), PC_JX(hasMore), PC_JX(cursor), PC_JX(reset),
                  PC_JX(baseline))
};

errs::Error ErrorOf(const DataResult& r) { return r ? nullptr : r.error(); }

}  // namespace

int64_t parsePullBaseline(const nlohmann::json& v) {
  // nlohmann reports unsigned numbers as integers too, so they are excluded here and get their own
  // range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    // 42.0 gives 42, while 42.5 gives 0. The 9.2e18 bound lies just under 2^63 (about 9.223e18),
    // which keeps the cast to int64_t defined.
    const double d = v.get<double>();
    // Only whole values that fit are a baseline; anything else counts as none.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    return 0;
  }
  if (v.is_string()) {
    const std::string s = TrimSpace(v.get<std::string>());
    int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed: "12a" stops at the "a" and reads 0, as does a number too
    // large for 64 bits, which sets ec. "-5" is accepted, "+5" is not.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
  }
  return 0;
}

errs::Error postPlatformConversationDelete(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                           std::string_view operationId, std::string_view spaceId,
                                           std::string_view convId, int32_t convType) {
  const std::string space = TrimSpace(spaceId);
  const std::string conv = TrimSpace(convId);
  if (space.empty() || conv.empty()) return errcode::New(errcode::kConvGone);
  nlohmann::json body{{"spaceId", space}, {"convId", conv}, {"convType", convType}};
  return ErrorOf(doPlatformAuthWithRefresh(ctx, host, operationId, "POST", kConvDeletePath, body));
}

std::expected<nlohmann::json, errs::Error> buildPlatformConversationSetBody(std::string_view spaceId,
                                                                           int32_t convType,
                                                                           std::string_view convId,
                                                                           const nlohmann::json& fields) {
  const std::string space = TrimSpace(spaceId);
  // The conversation id is trimmed only for this blank test; the body carries it untrimmed.
  if (space.empty() || TrimSpace(convId).empty()) return std::unexpected(errcode::NewArgs());
  nlohmann::json body{{"spaceId", space}, {"convId", std::string(convId)}, {"convType", convType}};
  if (fields.is_object()) {
    // Runs after the three base fields are set, so `fields` can replace them: {"convType":2}
    // overrides the argument. The blank checks above are not repeated for replaced values.
    for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
  }
  return body;
}

errs::Error postPlatformConversationSet(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                        std::string_view operationId, const nlohmann::json& body) {
  // The body is sent without checks here; buildPlatformConversationSetBody is where blank
  // identifiers are refused.
  return ErrorOf(doPlatformAuthWithRefresh(ctx, host, operationId, "POST", kConvSetPath, body));
}

std::expected<PlatformPullListPage, errs::Error> parsePlatformPullListPage(std::string_view data) {
  PlatformPullListPage page;
  // Empty text is not valid JSON, so it returns before the parser: no lists, HasMore false,
  // Baseline 0.
  if (TrimSpace(data).empty()) return page;
  PullListWire wire;
  if (auto err = jsonx::Read(data, wire)) return std::unexpected(err);
  page.ConvList = std::move(wire.convList);
  page.ChangeList = std::move(wire.changeList);
  page.HasMore = wire.hasMore;
  page.Cursor = std::move(wire.cursor);
  page.Reset = wire.reset;
  page.Baseline = parsePullBaseline(wire.baseline);
  return page;
}

std::expected<PlatformPullListPage, errs::Error> fetchPlatformPullListPage(
    const ccontext::ContextPtr& ctx, PlatformSessionHost* host, std::string_view operationId,
    std::string_view spaceId, int64_t baseline, std::string_view cursor, int32_t pageSize, int32_t type) {
  // The order of the checks decides the error: with both a missing token and a blank space, the
  // caller gets kNotLoggedIn.
  if (!host) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  if (liveAccessToken(host).empty()) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  const std::string space = TrimSpace(spaceId);
  if (space.empty()) return std::unexpected(errcode::NewArgs());
  // Baseline and cursor go out unchanged, so a caller continues by passing values from the
  // previous page. A pageSize of 0 becomes 20 and a type of -1 becomes 1; large values are not
  // capped here.
  nlohmann::json body{{"spaceId", space},
                      {"baseline", baseline},
                      {"cursor", std::string(cursor)},
                      {"pageSize", pageSize > 0 ? pageSize : kPullListDefaultPageSize},
                      {"type", type > 0 ? type : kPullListDefaultType}};
  auto data = doPlatformAuthWithRefresh(ctx, host, operationId, "POST", kPullListPath, body);
  // A failed call returns its own error, so it cannot be mistaken for an empty page.
  if (!data) return std::unexpected(data.error());
  return parsePlatformPullListPage(*data);
}

std::string pullSpaceId(const PlatformSessionHost* host) { return currentSpaceOf(host); }

}  // namespace pc::api_impl::platform_session
