/*
 * Carries the host's complaint calls to the platform and uploads local files through the object
 * upload flow. The entry points at the end pass a work function to runTaskCall together with the
 * rule for binding a space. A work function decodes and checks its parameters before any request
 * goes out. The complaint work functions then finish in postComplaint, which normalises the answer
 * to a JSON object, while the upload builds a request for the chunk upload flow and answers with
 * the stored object's ids.
 */
#include "export/api_impl/node_admin/complaint/complaint_ops.h"

#include <sys/stat.h>

#include <functional>
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/node_admin/complaint/complaint_records.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/media/chunk_upload/part_plan.h"
#include "export/api_impl/media/chunk_upload/upload_flow.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/guard/task_call.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::complaint {
namespace {

using nlohmann::json;

constexpr int64_t kDefaultListLimit = 20;

using ComplaintScope = guard::TaskCallScope;
using guard::CallSpaceEntry;

// The answer is parsed and written out again instead of being passed through, so the host receives
// a JSON object even when the platform sends nothing or something else; such data becomes "{}".
// Errors are returned unchanged.
std::expected<std::string, errs::Error> postComplaint(const ComplaintScope& s, std::string_view path, const json& body) {
  auto host = core_platform_host::hostOf(s.inst);
  auto data = platform_session::doPlatformAuthWithRefresh(s.ctx, host.get(), s.tId, "POST", path, body);
  if (!data) return std::unexpected(data.error());
  return decodeComplaintJSON(*data).dump();
}

std::expected<std::string, errs::Error> submit(const ComplaintScope& s, const std::string& params) {
  auto p = export_api_impl_params::parseJSONParam<complaintSubmitParam>(params);
  if (!p) return std::unexpected(p.error());
  std::string targetId = text::Trimmed(p->targetId);
  std::string targetName = text::Trimmed(p->targetName);
  // A complaint about a node can only concern the selected one. With "n1" selected, an empty
  // target id becomes "n1", "n2" is refused, and an empty name is filled with "n1".
  if (p->targetType == kNodeTargetType) {
    const std::string node = s.inst ? s.inst->selectNodeId() : std::string();
    if (node.empty()) return std::unexpected(errcode::NewArgs());
    if (!targetId.empty() && targetId != node) return std::unexpected(errcode::NewArgs());
    targetId = node;
    if (targetName.empty()) targetName = node;
  }
  // Checked after the node branch, which may have filled in both id and name. The content is only
  // tested for being blank and is sent untrimmed.
  if (targetId.empty() || targetName.empty() || text::IsBlank(p->content)) return std::unexpected(errcode::NewArgs());
  // A missing attachment list is sent as null, which keeps it distinct from a list that is present
  // but empty.
  json body{{"targetType", p->targetType},
            {"targetId", targetId},
            {"targetName", targetName},
            {"reason", p->reason},
            {"content", p->content},
            {"attachmentObjectIds", p->attachmentObjectIds ? json(*p->attachmentObjectIds) : json(nullptr)}};
  // Any target other than a node needs a space, and failing to get one ends the call before
  // posting. Node complaints are sent without a "spaceId" key.
  if (p->targetType != kNodeTargetType) {
    auto space = guard::requireCallerSpaceId(guard::spaceIdFromParamJSON(params));
    if (!space) return std::unexpected(space.error());
    body["spaceId"] = *space;
  }
  return postComplaint(s, kSubmitPath, body);
}

std::expected<std::string, errs::Error> list(const ComplaintScope& s, const std::string& params) {
  auto p = export_api_impl_params::parseJSONParam<complaintListParam>(params);
  if (!p) return std::unexpected(p.error());
  // An absent cursor is sent as an empty string, and a limit of 0 or below is replaced by the
  // default. The space id is read from the raw parameters.
  json body{{"lastCursor", p->lastCursor.value_or("")},
            {"limit", p->limit > 0 ? p->limit : kDefaultListLimit},
            {"spaceId", guard::spaceIdFromParamJSON(params)}};
  return postComplaint(s, kListPath, body);
}

// Builds the work for calls that need nothing but a complaint id, so get and revoke differ only in
// their path. The lambda keeps the bare pointer, so path must stay valid until the task has run.
guard::TaskCallWork complaintById(const char* path) {
  return [path](const ComplaintScope& s, const std::string& params) -> std::expected<std::string, errs::Error> {
    auto p = export_api_impl_params::parseJSONParam<complaintIdParam>(params);
    if (!p) return std::unexpected(p.error());
    const std::string id = text::Trimmed(p->complaintId);
    if (id.empty()) return std::unexpected(errcode::NewArgs());
    return postComplaint(s, path, json{{"complaintId", id}, {"spaceId", guard::spaceIdFromParamJSON(params)}});
  };
}

std::expected<std::string, errs::Error> uploadLocal(const ComplaintScope& s, const std::string& params) {
  auto p = export_api_impl_params::parseJSONParam<objectUploadLocalParam>(params);
  if (!p) return std::unexpected(p.error());
  const std::string path = text::Trimmed(p->path);
  if (path.empty()) return std::unexpected(errcode::NewArgs());
  // Besides proving that the path exists, this supplies the size the upload request is given
  // below.
  struct stat st {};
  // A directory is no file to upload, as the media store says of one given as a file.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::unexpected(errcode::New(errcode::kFileLocal));
  auto host = core_platform_host::hostOf(s.inst);
  // Checked before the upload starts, so a caller without a token gets the not-logged-in error and
  // no upload is begun.
  if (text::IsBlank(platform_session::currentAccessToken(host.get()))) {
    return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  }
  file_chunk_upload::ObjectUploadRequest req;
  req.ctx = s.ctx;
  // The request only borrows the instance; the scope's owning pointer has to outlive the upload
  // call.
  req.inst = s.inst.get();
  req.tId = s.tId;
  req.path = path;
  req.size = st.st_size;
  req.plan = &file_chunk_upload::buildObjectPartPlan;
  auto up = file_chunk_upload::uploadViaObjectFlow(req, false);
  if (!up) return std::unexpected(up.error());
  return jsonx::Write(objectUploadLocalResult{up->objectId, up->providerId, up->objectKey});
}

}  // namespace

// Blank text, unparsable text and valid JSON of another kind, such as "[1]" or "null", all give an
// empty object. Callers can therefore rely on an object but cannot tell these cases apart from a
// genuine "{}".
json decodeComplaintJSON(std::string_view data) {
  if (text::IsBlank(data)) return json::object();
  json parsed = jsonx::ParseTree<json>(data);
  if (!parsed.is_object()) return json::object();
  return parsed;
}

void ComplaintSubmit(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The space is not demanded at entry because submit needs one only for targets other than a
  // node, and checks for it there.
  guard::runTaskCall(c, "ComplaintSubmit", CallSpaceEntry::kBindWhenNamed, params, tId, cb, &submit);
}

void ComplaintList(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "ComplaintList", CallSpaceEntry::kRequired, params, tId, cb, &list);
}

void ComplaintGet(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "ComplaintGet", CallSpaceEntry::kRequired, params, tId, cb, complaintById(kGetPath));
}

void ComplaintRevoke(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  guard::runTaskCall(c, "ComplaintRevoke", CallSpaceEntry::kRequired, params, tId, cb, complaintById(kRevokePath));
}

void ObjectUploadLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // An upload belongs to no space.
  guard::runTaskCall(c, "ObjectUploadLocal", CallSpaceEntry::kNone, params, tId, cb, &uploadLocal);
}

}  // namespace pc::api_impl::complaint
