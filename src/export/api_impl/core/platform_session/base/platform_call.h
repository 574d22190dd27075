// One platform call on a core instance (address, operation identifier, token, space) and the
// public posts made before sign-in. The platform client and the node-version recorder are seams
// so tests and start-up can install their own.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/platform/transport/platform_client.h"
#include "export/api_impl/core/platform_session/base/session_host.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::platform_session {

using PlatformCallFn = std::function<transport::PlatformResult(
    const transport::CallCtx& ctx, std::string_view method, std::string_view baseUrl, std::string_view path,
    const nlohmann::json* body, const transport::ExtraHeaders& extra)>;
// Null restores the process-wide platform client.
void SetPlatformCaller(PlatformCallFn fn);
// The caller of requests whose body is JSON text and whose answer keeps its bytes
// (transport::doJSONText); null restores the process-wide platform client.
using PlatformTextCallFn = std::function<transport::PlatformResult(
    const transport::CallCtx& ctx, std::string_view method, std::string_view baseUrl, std::string_view path,
    const std::string* body, const transport::ExtraHeaders& extra)>;
void SetPlatformTextCaller(PlatformTextCallFn fn);

// Records a node's server version seen on an answer (node, version, path). The default stores
// the trimmed version in the session store; start-up installs the node list's recorder.
using NodeVerRecorder = std::function<void(std::string_view nodeId, std::string_view version, std::string_view path)>;
void SetNodeVerRecorder(NodeVerRecorder fn);
void recordNodeVer(std::string_view nodeId, std::string_view version, std::string_view path);

// The request context of a task context: its cancellation, deadline and log fields.
class TaskCallCtx {
 public:
  explicit TaskCallCtx(const ccontext::ContextPtr& ctx);
  TaskCallCtx(const TaskCallCtx&) = delete;
  TaskCallCtx& operator=(const TaskCallCtx&) = delete;
  const transport::CallCtx& get() const { return call_; }

 private:
  std::stop_source stop_;
  ccontext::Context::DoneCallback on_done_;
  transport::CallCtx call_;
};

// The raw JSON of the envelope's data; "" without envelope or data.
std::string DataBytes(const transport::PlatformResult& r);
// The envelope's data exactly as the answer wrote it when the answer's bytes were kept (numbers
// beyond 64 bits keep their digits), else as DataBytes; "" without envelope, data or for null.
std::string DataText(const transport::PlatformResult& r);

// One call with the given token: 50103 without an instance, 50110 without a platform address.
// The envelope comes back with the error when the server refused the request.
transport::PlatformResult callPlatformJSONOn(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                             std::string_view operationId, std::string_view accessToken,
                                             std::string_view method, std::string_view path,
                                             const std::optional<nlohmann::json>& body);

// callPlatformJSONOn for a body that is JSON text, sent as written after the space stamp; the
// answer keeps its bytes for DataText.
transport::PlatformResult callPlatformTextOn(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                             std::string_view operationId, std::string_view accessToken,
                                             std::string_view method, std::string_view path,
                                             const std::optional<std::string>& body);

// A POST to the given platform address with "tid" and, when not blank, "atk": no space, no
// refresh. The node's version is recorded from any answer envelope; the envelope comes back with
// the error when the server refused the request. 50110 for a blank platform address.
transport::PlatformResult postPlatformDirectOn(const ccontext::ContextPtr& ctx, std::string_view operationId,
                                               std::string_view accessToken, std::string_view nodeId,
                                               std::string_view platformAPI, std::string_view path,
                                               const nlohmann::json& body);
// A POST with only "tid": no token, no space, no refresh. 50110 for a blank platform address.
std::expected<std::string, errs::Error> postPlatformPublicOn(const ccontext::ContextPtr& ctx,
                                                             std::string_view operationId, std::string_view nodeId,
                                                             std::string_view platformAPI, std::string_view path,
                                                             const nlohmann::json& body);
// The instance's address (filled from the node record when blank) and selected node.
std::expected<std::string, errs::Error> postPlatformPublicFrom(const ccontext::ContextPtr& ctx,
                                                               PlatformSessionHost* host,
                                                               std::string_view operationId, std::string_view path,
                                                               const nlohmann::json& body);

// The instance's endpoints after filling them from the node record when all are blank.
platform::EndpointConfig hydratedEndpoints(PlatformSessionHost* host);

}  // namespace pc::api_impl::platform_session
