/*
 * Carries one console call from the host to the platform and back. adminCall guards the call and
 * starts a worker, which checks the token, then the params, then the space, and only then sends
 * the request. Every failed step answers the callback with its error and ends the worker, and
 * answerAdminData shapes a successful answer. The text helpers work on the JSON as written rather
 * than rebuilding it, so numbers keep their digits in both directions.
 */
#include "export/api_impl/node_admin/console/admin_call.h"

#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/startup/ids.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"
#include "tools/jsonx/jsonx.h"
#include "tools/jsonx/utf8.h"
#include "tools/text/text.h"

namespace pc::api_impl::admin_impl {
namespace {

constexpr std::string_view kSpaceRouteMark = "/admin/space/";

bool isUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    // A replacement character of one byte marks a broken sequence; a real one takes three.
    if (jsonx::utf8::Decode(p + i, s.size() - i, &len) == jsonx::utf8::kReplacement && len == 1) return false;
  }
  return true;
}

// The JSON text without the white space between its tokens; every token as written.
std::string compactJsonText(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false, escaped = false;
  for (char c : json) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    out += c;
  }
  return out;
}

void runAdminWorker(const core::CoreInstancePtr& inst, const core::AdminRoute& route, const std::string& params,
                    const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  // Released on every way out of the worker.
  guard::CallSpaceBinding binding = guard::bindCallSpace(params);
  auto host = core_platform_host::hostOf(inst);
  // The token is checked before the params, so a signed-out host with bad params hears that it is
  // not logged in.
  if (platform_session::liveAccessToken(host.get()).empty()) {
    return api_model::DealRltCallback(tId, cb, errcode::New(errcode::kNotLoggedIn));
  }
  auto body = decodeAdminParams(params);
  if (!body) return api_model::DealRltCallback(tId, cb, body.error());
  // This needs the decoded body: empty params have become {} by now, which a space route refuses.
  if (adminSpaceCallMissingSpace(route.path, *body)) {
    return api_model::DealRltCallback(tId, cb, errcode::NewArgs());
  }
  const auto ctx = guard::instCtx(inst.get(), tId);
  auto data = platform_session::doPlatformAuthWithRefreshText(ctx, host.get(), tId, route.method, route.path, *body);
  if (!data) return api_model::DealRltCallback(tId, cb, data.error());
  answerAdminData(tId, cb, *data);
}

}  // namespace

bool isAdminSpaceRoute(std::string_view path) {
  // Only the part before "?" counts, so "/x?next=/admin/space/" is not a space route.
  return path.substr(0, path.find('?')).find(kSpaceRouteMark) != std::string_view::npos;
}

bool adminSpaceCallMissingSpace(std::string_view path, std::string_view body) {
  if (!isAdminSpaceRoute(path)) return false;
  jsonx::Doc doc;
  // Parse returns a true value on failure, so an unreadable or non-object body counts as lacking
  // the space.
  if (doc.Parse(body) || doc.root().kind() != jsonx::Kind::Object) return true;
  std::string key;
  bool named = false;
  doc.root().ForEachMember([&](jsonx::Val k, jsonx::Val v) {
    // Each spaceId overwrites the result of an earlier one, so {"spaceId":"s1","spaceId":""}
    // counts as missing.
    if (k.StrView(key) == "spaceId") named = v.kind() == jsonx::Kind::String && !text::IsBlank(v.Str());
  });
  return !named;
}

std::expected<std::string, errs::Error> decodeAdminParams(std::string_view params) {
  std::string trimmed = text::Trimmed(params);
  // These texts skip the parser. "{ }" does not match, so it is parsed and sent as written.
  if (trimmed.empty() || trimmed == "{}" || trimmed == "null") return std::string("{}");
  jsonx::Doc doc;
  if (doc.Parse(trimmed) || doc.root().kind() != jsonx::Kind::Object || !isUtf8(trimmed)) {
    return std::unexpected(errcode::NewArgs());
  }
  return trimmed;
}

void answerAdminData(std::string_view tId, const api_intf::RltCallbackPtr& cb, const std::string& data) {
  if (text::IsBlank(data)) return api_model::DealRltCallback(tId, cb, errs::Error());
  jsonx::Doc doc;
  if (doc.Parse(data)) return api_model::DealRltCallback(tId, cb, errs::New("admin answer data is not JSON"));
  const jsonx::Val value = doc.root();
  if (value.IsNull()) return api_model::DealRltCallback(tId, cb, errs::Error());
  if (value.kind() == jsonx::Kind::String) return api_model::DealRltCallback(tId, cb, value.Str(), nullptr);
  // The raw text is compacted instead of encoded anew, so 1.0 stays 1.0 and a 30-digit number
  // keeps every digit.
  api_model::DealRltCallback(tId, cb, compactJsonText(value.raw()), nullptr);
}

void adminCall(core::Core& c, const core::AdminRoute& route, const std::string& params, const std::string& tId,
               const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallback(&c, route.name, tId, cb)) return;
  // The worker and its answers use this id, which is a generated one when the host gave none; the
  // guard above still gets the host's own.
  const std::string operationId = startup::genRidIfEmpty(tId);
  // Everything is captured by value, since the references may be gone by the time the worker runs.
  // An exception is caught inside the task because the host would otherwise get no answer.
  auto err = executor::Go([inst = c.Inst(), route, params, operationId, cb] {
    try {
      runAdminWorker(inst, route, params, operationId, cb);
    } catch (const std::exception& e) {
      api_model::DealRltCallback(operationId, cb, errs::New(e.what()));
    }
  });
  // A worker that could not start still answers the host, which waits for one answer.
  if (err) api_model::DealRltCallback(operationId, cb, err);
}

}  // namespace pc::api_impl::admin_impl
