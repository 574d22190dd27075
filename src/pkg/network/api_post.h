// ApiPost: one JSON request to one route of the node's messaging API, answered by the envelope
// {errCode, errMsg, errDlt, data} whatever the HTTP status.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/ccontext/context.h"
#include "pkg/network/body_codec.h"
#include "tools/errs/errs.h"

namespace pc::network {

// The answer envelope; `data` stays undecoded until bound to the caller's record.
struct ApiResponse {
  std::optional<int64_t> errCode;  // required: a body without it is no envelope
  std::string errMsg;
  std::string errDlt;
  jsonx::Raw data;
  PC_JSONX_FIELDS(ApiResponse, PC_JX(errCode), PC_JX(errMsg), PC_JX(errDlt), PC_JX(data))
};

// Decodes an answer body; a body that is not a JSON object carrying an integer errCode fails.
errs::Error DecodeApiResponse(std::string_view body, ApiResponse& out);

// Reads (no write) routes: a transient failure is retried even when the request may have reached
// the server.
bool IsPureReadRoute(std::string_view route);

namespace detail {
using EncodeFn = std::function<std::expected<std::string, errs::Error>()>;
struct DataSink {
  std::function<errs::Error(std::string_view data)> decode;
  std::string type_name;
};
errs::Error apiPost(const ccontext::ContextPtr& ctx, std::string_view route, const EncodeFn& encode,
                    const DataSink* sink);
}  // namespace detail

// Posts `request` and fills `response` from `data` (when the answer has data). Returns none on
// success; the server's CodeError for a non-zero errCode (after the API-error callback of the
// task context saw it); 10002, 10000 or 10006 wrapped for local failures.
template <Body Req, Body Resp>
errs::Error ApiPost(const ccontext::ContextPtr& ctx, std::string_view route, const Req& request, Resp* response) {
  detail::EncodeFn encode = [&request] { return BodyCodec<Req>::Encode(request); };
  if (!response) return detail::apiPost(ctx, route, encode, nullptr);
  detail::DataSink sink{[response](std::string_view data) { return BodyCodec<Resp>::Decode(data, *response); },
                        BodyCodec<Resp>::Name()};
  return detail::apiPost(ctx, route, encode, &sink);
}

// Without a response record: the answer's data is dropped.
template <Body Req>
errs::Error ApiPost(const ccontext::ContextPtr& ctx, std::string_view route, const Req& request) {
  return detail::apiPost(ctx, route, [&request] { return BodyCodec<Req>::Encode(request); }, nullptr);
}

// Without a request: the body is the JSON null.
inline errs::Error ApiPost(const ccontext::ContextPtr& ctx, std::string_view route, std::nullptr_t) {
  return detail::apiPost(ctx, route, [] { return std::expected<std::string, errs::Error>("null"); }, nullptr);
}

// A new empty response record, filled by ApiPost.
template <Body Resp, Body Req>
std::expected<Resp, errs::Error> CallApi(const ccontext::ContextPtr& ctx, std::string_view route, const Req& request) {
  Resp resp{};
  if (auto err = ApiPost(ctx, route, request, &resp)) return std::unexpected(err);
  return resp;
}

}  // namespace pc::network
