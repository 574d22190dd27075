/*
 * Sends one web request described by the host and returns its status and body as JSON. The address
 * is checked first, then the method, headers and body get their defaults, and the answer is
 * gathered piece by piece under a size limit.
 */
#include "export/api_impl/node_admin/host_requests/simple_request.h"

#include <sstream>

#include "compat/errcode/errcode.h"
#include "export/api_impl/node_admin/host_requests/module_log.h"
#include "tools/text/text.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::host_requests {
namespace {

bool isWebAddress(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string scheme = text::ToLowerAscii(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

// Without a body of its own the request carries the call's options as JSON, as hosts expect.
std::string bodyOf(const SimpleHTTPRequestParam& p) {
  if (!p.body.empty()) return p.body;
  // Without headers this gives {"body":"","headers":null}, for a GET too.
  nlohmann::ordered_json options{{"body", ""}, {"headers", nullptr}};
  if (p.headers) options["headers"] = *p.headers;
  return options.dump();
}

}  // namespace

std::expected<nlohmann::ordered_json, errs::Error> sendSimpleRequest(const transport::CallCtx& ctx,
                                                                     const SimpleHTTPRequestParam& param,
                                                                     const objectstore::Client& client) {
  const std::string url = text::Trimmed(param.url);
  if (url.empty() || !isWebAddress(url)) return std::unexpected(errcode::NewArgs());
  objectstore::Request req;
  req.url = url;
  req.method = text::ToUpperAscii(text::TrimSpace(param.method));
  if (req.method.empty()) req.method = "GET";
  if (param.headers) {
    for (const auto& [name, value] : *param.headers) req.headers.Set(name, value);
  }
  const std::string body = bodyOf(param);
  // Set after the host's headers, so it only fills a gap.
  if (!req.headers.Has("Content-Type")) req.headers.Set("Content-Type", "application/json");
  // The request holds a pointer to this stream, so it must live until Send returns.
  std::istringstream in(body);
  req.body = &in;
  req.body_length = static_cast<int64_t>(body.size());

  std::string answer;
  bool tooLarge = false;
  auto head = client.Send(ctx, req, [&](const objectstore::Head&, std::string_view piece) -> errs::Error {
    // Checked before appending, so the answer never outgrows the limit; one of exactly the limit
    // passes.
    if (answer.size() + piece.size() > kMaxSimpleAnswerBytes) {
      tooLarge = true;
      return errcode::New(errcode::kNetTransport);
    }
    answer.append(piece);
    return nullptr;
  });
  if (!head) {
    // The flag tells a stop caused by the limit from other failures, and only the former is logged
    // here.
    if (tooLarge) {
      biz::ProcessWarn("", kModule, "SimpleRequest answer too large url=%s limit=%d", objectstore::RedactURL(url),
                       kMaxSimpleAnswerBytes);
    }
    return std::unexpected(head.error());
  }
  return nlohmann::ordered_json{{"statusCode", head->status}, {"body", std::move(answer)}};
}

}  // namespace pc::api_impl::host_requests
