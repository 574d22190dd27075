/*
 * Posts JSON to the platform's object endpoints for a signed-in instance and works out a public
 * download address from the detail answer. The prepare, parts-complete and detail calls all go
 * through postObjectAPI, which looks up the host, checks the token, posts the body and decodes the
 * answer. resolveObjectPublicURL chains the detail call with publicDownloadURLFromDetail, which
 * falls back to joinPublicDownloadURL. No state is kept here between calls, and failures travel
 * back as the unexpected value.
 */
#include "export/api_impl/media/object_platform/object_api.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/media/object_providers/provider_records.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_object_platform {
namespace {

// The instance's platform host, or 50102 when it has no live token.
std::expected<platform_session::PlatformSessionHostPtr, errs::Error> signedInHost(core::CoreInstance* inst) {
  // Null has to be ruled out first, since the next line calls shared_from_this() on the instance.
  // That call also needs the instance to be owned by a shared_ptr already.
  if (!inst) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  auto host = core_platform_host::hostOf(inst->shared_from_this());
  if (platform_session::liveAccessToken(host.get()).empty()) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  return host;
}

template <class Answer>
std::expected<Answer, errs::Error> postObjectAPI(const ccontext::ContextPtr& ctx, core::CoreInstance* inst,
                                                 std::string_view operationId, std::string_view path,
                                                 const std::string& body) {
  auto host = signedInHost(inst);
  if (!host) return std::unexpected(host.error());
  // The body arrives as finished JSON text, so the caller decides its key order.
  auto data = platform_session::doPlatformAuthWithRefreshText(ctx, host->get(), operationId, "POST", path, body);
  if (!data) return std::unexpected(data.error());
  Answer answer{};
  // Blank data counts as success and leaves the answer at its defaults: a prepare then reads as
  // neither reused nor needing an upload, with no parts.
  if (!text::IsBlank(*data)) {
    if (auto err = jsonx::Read(*data, answer)) return std::unexpected(err);
  }
  return answer;
}

// The type checks guard get<std::string>(), which throws on other JSON types. An "objectId" sent
// as the number 17 therefore gives empty text, just like a missing one.
std::string summaryText(const nlohmann::json& summary, const char* key) {
  if (!summary.is_object()) return {};
  auto it = summary.find(key);
  if (it == summary.end() || !it->is_string()) return {};
  return text::Trimmed(it->get<std::string>());
}

std::string mapValue(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : text::Trimmed(it->second);
}

}  // namespace

std::expected<objectPrepareResponse, errs::Error> prepareObjectUpload(const ccontext::ContextPtr& ctx,
                                                                      core::CoreInstance* inst,
                                                                      std::string_view operationId,
                                                                      const objectPrepareRequest& request) {
  return postObjectAPI<objectPrepareResponse>(ctx, inst, operationId, kPreparePath, jsonx::Write(request));
}

std::expected<objectPartsCompleteResponse, errs::Error> completeObjectParts(
    const ccontext::ContextPtr& ctx, core::CoreInstance* inst, std::string_view operationId, std::string_view objectId,
    const std::vector<objectPartCompleteItem>& items) {
  // Checked ahead of the id so that a signed-out caller with a blank id gets the login error, not
  // the argument error. The check inside postObjectAPI would come too late for that order.
  if (auto host = signedInHost(inst); !host) return std::unexpected(host.error());
  const std::string id = text::Trimmed(objectId);
  if (id.empty()) return std::unexpected(errcode::NewArgs());
  objectPartsCompleteRequest body{id, items};
  auto answer = postObjectAPI<objectPartsCompleteResponse>(ctx, inst, operationId, kPartsCompletePath,
                                                           jsonx::Write(body));
  // This also covers a blank answer: the caller then gets the trimmed id it asked about, with
  // objectCompleted still false.
  if (answer && answer->objectId.empty()) answer->objectId = id;
  return answer;
}

std::expected<objectDetailResponse, errs::Error> getObjectDetail(const ccontext::ContextPtr& ctx,
                                                                 core::CoreInstance* inst,
                                                                 std::string_view operationId,
                                                                 std::string_view objectId) {
  // Same order as in completeObjectParts: login error first, then the blank id.
  if (auto host = signedInHost(inst); !host) return std::unexpected(host.error());
  const std::string id = text::Trimmed(objectId);
  if (id.empty()) return std::unexpected(errcode::NewArgs());
  // The inner braces form a pair whose first element is a string, which nlohmann reads as key and
  // value, so the id abc is sent as {"objectId":"abc"}.
  return postObjectAPI<objectDetailResponse>(ctx, inst, operationId, kDetailPath,
                                             nlohmann::json{{"objectId", id}}.dump());
}

std::string objectIDFromSummary(const nlohmann::json& summary) { return summaryText(summary, "objectId"); }
std::string providerIdFromSummary(const nlohmann::json& summary) { return summaryText(summary, "providerId"); }

// Only the first part is looked at, so an object of several parts gets the address of its front
// part and not of the whole.
std::string publicDownloadURLFromDetail(const objectDetailResponse& detail, std::string_view endpoint) {
  std::string name = text::Trimmed(endpoint);
  if (name.empty()) name = object_providers::kDefaultEndpoint;
  if (detail.parts.empty()) return {};
  const objectDetailPart& first = detail.parts.front();
  // A direct address for the endpoint wins and is returned without any joining; the prefix is
  // consulted only when it is missing or blank.
  if (std::string direct = mapValue(first.publicDownloadUrls, name); !direct.empty()) return direct;
  // No separate check for a missing prefix is needed, because the join gives empty text when
  // either side is empty.
  return joinPublicDownloadURL(mapValue(detail.downloadUrlPrefixes, name), first.objectKey);
}

// Prefix "cdn/" with path "/a/b", "cdn" with "/a/b", and "cdn" with "a/b" all give "cdn/a/b".
std::string joinPublicDownloadURL(std::string_view prefix, std::string_view path) {
  const std::string_view p = text::TrimSpace(prefix);
  std::string_view rest = text::TrimSpace(path);
  // Must stay ahead of back() and front(), which are undefined on an empty view.
  if (p.empty() || rest.empty()) return {};
  if (p.back() == '/') {
    // One slash at most is dropped, so "cdn/" and "//a" give "cdn//a". Only the local view moves;
    // the caller's text is untouched.
    if (rest.front() == '/') rest.remove_prefix(1);
    return std::string(p) + std::string(rest);
  }
  if (rest.front() == '/') return std::string(p) + std::string(rest);
  return std::string(p) + "/" + std::string(rest);
}

std::expected<std::string, errs::Error> resolveObjectPublicURL(const ccontext::ContextPtr& ctx,
                                                               core::CoreInstance* inst, std::string_view operationId,
                                                               std::string_view objectId) {
  auto detail = getObjectDetail(ctx, inst, operationId, objectId);
  if (!detail) return std::unexpected(detail.error());
  std::string url = publicDownloadURLFromDetail(*detail, object_providers::kDefaultEndpoint);
  // A detail that was fetched but yields no address becomes an error here, so a successful result
  // is never empty.
  if (url.empty()) return std::unexpected(errcode::New(errcode::kObjLocal));
  return url;
}

}  // namespace pc::api_impl::file_object_platform
