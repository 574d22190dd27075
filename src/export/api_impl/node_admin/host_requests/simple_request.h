// A plain HTTP request to any web address the host names, with the host's own method, headers and
// body, answered with the raw status and body. It goes through the object-store client, so it never
// carries a client certificate, token or identity of the core, follows redirects only to http and
// https (never from https to http, at most ten, dropping credentials on another host), is never sent
// twice, and fails when the peer stalls. Answers beyond kMaxSimpleAnswerBytes fail instead of
// filling memory.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/objectstore/object_client.h"
#include "compat/platform/transport/call_ctx.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::host_requests {

inline constexpr size_t kMaxSimpleAnswerBytes = 16u * 1024 * 1024;

struct SimpleHTTPRequestParam {
  std::string url;
  std::string method;
  std::optional<std::map<std::string, std::string>> headers;
  std::string body;
  PC_JSONX_FIELDS(SimpleHTTPRequestParam, PC_JX(url), PC_JX(method), PC_JX(headers), PC_JX(body))
};

// {"statusCode": status, "body": answer text} for any status. 50110 for a blank address or one
// that is not http or https; 50105 for a refused redirect, a stall or an answer over the cap; the
// client's other failures as they come.
std::expected<nlohmann::ordered_json, errs::Error> sendSimpleRequest(const transport::CallCtx& ctx,
                                                                     const SimpleHTTPRequestParam& param,
                                                                     const objectstore::Client& client);

}  // namespace pc::api_impl::host_requests
