// The detail of one space announcement, from the platform.
#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/guard/task_call.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/node_admin/system_calls/calls.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::system_calls {
namespace {

// The route is relative; doPlatformAuthWithRefresh gets the host object separately, so no server
// address appears here.
constexpr std::string_view kAnnounceDetailPath = "/platform/space/announce/detail";

struct SystemGetAnnounceParam {
  std::string nodeId;  // not used: the request names the core's selected node
  std::string spaceId;
  std::string announceId;
  PC_JSONX_FIELDS(SystemGetAnnounceParam, PC_JX(nodeId), PC_JX(spaceId), PC_JX(announceId))
};

// The answer's data when it is an object, else {}.
std::string announcementAnswer(const std::string& data) {
  auto doc = jsonx::ParseTree<nlohmann::json>(data);
  // A discarded parse, an array, a bare text or null all end here, so the call succeeds with {}
  // instead of failing on odd data.
  if (doc.is_discarded() || !doc.is_object()) return "{}";
  return jsonx::Dump(doc);
}

}  // namespace

void systemGetAnnounce(const core::Core* c, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb) {
  // The lambda only returns a text or an error; the callback is given to runTaskCall and is not
  // touched inside the lambda.
  guard::runTaskCall(*c, "SystemGetAnnounce", guard::CallSpaceEntry::kRequired, params, tId, cb,
                     [](const guard::TaskCallScope& s, const std::string& raw) -> std::expected<std::string, errs::Error> {
                       auto p = export_api_impl_params::parseJSONParam<SystemGetAnnounceParam>(raw);
                       if (!p) return std::unexpected(export_api_impl_params::ParamFailure("SystemGetAnnounce", p.error()));
                       // The trimmed copy is both checked and sent: " 42 " goes out as "42", and a
                       // text of spaces is refused before any request. The announceId is sent as
                       // given, even when empty.
                       const std::string spaceId = text::Trimmed(p->spaceId);
                       if (spaceId.empty()) return std::unexpected(errcode::NewArgs());
                       const nlohmann::json body{{"nodeId", s.inst->selectNodeId()}, {"announceId", p->announceId}, {"spaceId", spaceId}};
                       // The object hostOf returns is a temporary that lives until this whole
                       // statement ends, which covers the call. Keeping only its raw pointer in a
                       // variable beforehand could leave that pointer dangling.
                       auto data = platform_session::doPlatformAuthWithRefresh(s.ctx, core_platform_host::hostOf(s.inst).get(), s.tId,
                                                                              "POST", kAnnounceDetailPath, body);
                       if (!data) return std::unexpected(data.error());
                       return announcementAnswer(*data);
                     });
}

}  // namespace pc::api_impl::system_calls
