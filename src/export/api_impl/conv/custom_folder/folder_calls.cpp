/*
 * Serves the host's folder settings calls. Each write passes its name, path and parameter record
 * to one template, which guards the call, starts a task with a bound space, decodes the JSON,
 * posts the change and answers through the callback. The read call uses the same guard and task
 * but goes straight to the view. Each parameter record pairs the fields decoded from the host with
 * a body() that builds the request without the space; the template adds that after trimming it.
 */
#include "export/api_impl/conv/custom_folder/folder_calls.h"

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/custom_folder/folder_snapshot.h"
#include "export/api_impl/conv/custom_folder/folder_sync.h"
#include "export/api_impl/conv/custom_folder/folder_views.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_custom_folder {
namespace {

using Json = nlohmann::json;

struct showBarParam {
  bool showBar = false;
  std::string spaceId;
  PC_JSONX_FIELDS(showBarParam, PC_JX(showBar), PC_JX(spaceId))
  Json body() const { return {{"showBar", showBar}}; }
};
struct unreadParam {
  bool unreadEnabled = false;
  std::string spaceId;
  PC_JSONX_FIELDS(unreadParam, PC_JX(unreadEnabled), PC_JX(spaceId))
  Json body() const { return {{"unreadEnabled", unreadEnabled}}; }
};
struct upsertParam {
  std::string folderId;
  std::string name;
  bool enabled = false;
  std::vector<convFolderConvDTO> convs;
  std::string spaceId;
  PC_JSONX_FIELDS(upsertParam, PC_JX(folderId), PC_JX(name), PC_JX(enabled), PC_JX(convs), PC_JX(spaceId))
  Json body() const {
    // Created as an array on purpose: a default Json value is null, so a folder without members
    // would otherwise be sent with null instead of [].
    Json list = Json::array();
    for (const auto& c : convs) list.push_back({{"convId", c.convId}, {"convType", c.convType}, {"isPinned", c.isPinned}});
    return {{"folderId", folderId}, {"name", name}, {"enabled", enabled}, {"convs", std::move(list)}};
  }
};
struct deleteParam {
  std::string folderId;
  std::string spaceId;
  PC_JSONX_FIELDS(deleteParam, PC_JX(folderId), PC_JX(spaceId))
  Json body() const { return {{"folderId", folderId}}; }
};
// The position in the list is the only order information sent: the ids "b", "a" give
// {"folderIds":["b","a"]}. With no ids the value is an empty array.
struct sortParam {
  std::vector<std::string> folderIds;
  std::string spaceId;
  PC_JSONX_FIELDS(sortParam, PC_JX(folderIds), PC_JX(spaceId))
  Json body() const { return {{"folderIds", folderIds.empty() ? Json::array() : Json(folderIds)}}; }
};
struct setPinParam {
  std::string folderId;
  std::string convId;
  int32_t convType = 0;
  // A pin mode, not a yes/no flag. A 0 is sent as 0, although the same value in a stored snapshot
  // would read as 10.
  int32_t isPinned = 0;
  std::string spaceId;
  PC_JSONX_FIELDS(setPinParam, PC_JX(folderId), PC_JX(convId), PC_JX(convType), PC_JX(isPinned), PC_JX(spaceId))
  Json body() const { return {{"folderId", folderId}, {"convId", convId}, {"convType", convType}, {"isPinned", isPinned}}; }
};

// The shared road of the six writes: only the path and the parameter record differ. The values are
// sent as the host gave them; the pin modes are normalised only when the answer is stored.
template <class Param>
void writeConvFolderCallback(core::Core& c, std::string_view callName, std::string_view callPath,
                             const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // A refused call ends here, before a task is started or the parameters are decoded.
  if (!guard::guardCallback(&c, callName, tId, cb)) return;
  auto inst = c.Inst();
  // The task may outlive this call, so the two string views are copied into strings and the
  // instance pointer is captured by value. Capturing the views themselves could leave them
  // dangling.
  guard::goWithBoundSpace([inst, name = std::string(callName), path = std::string(callPath), params, tId, cb] {
    // Kept in a named local so the space stays bound until the answer has been sent; a discarded
    // temporary would release it at once.
    auto space = guard::bindCallSpace(params);
    auto decoded = export_api_impl_params::parseJSONParam<Param>(params);
    if (!decoded) return api_model::DealRltCallback(tId, cb, export_api_impl_params::ParamFailure(name, decoded.error()));
    const std::string spaceId = text::Trimmed(decoded->spaceId);
    // A write needs a space of its own: "  " trims to empty and is answered with an argument error
    // before any request is made.
    if (spaceId.empty()) return api_model::DealRltCallback(tId, cb, errcode::NewArgs());
    Json body = decoded->body();
    body["spaceId"] = spaceId;
    const auto ctx = guard::instCtx(inst.get(), tId);
    // The view is built only after the platform's answer has been stored, so the host sees what
    // the platform accepted and not an echo of its own values.
    if (auto snap = writeConvFolder(*inst, ctx, tId, path, body); !snap)
      return api_model::DealRltCallback(tId, cb, snap.error());
    api_model::DealRltCallback(tId, cb, convFolderSettingView(*inst, ctx), nullptr);
  });
}

}  // namespace

// The parameters serve only to bind the space here. They are not decoded into a record, so a blank
// spaceId is not an argument error as it is for the writes.
void GetConvFolderSetting(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "GetConvFolderSetting", tId, cb)) return;
  auto inst = c.Inst();
  guard::goWithBoundSpace([inst, params, tId, cb] {
    auto space = guard::bindCallSpace(params);
    api_model::DealRltCallback(tId, cb, convFolderSettingView(*inst, guard::instCtx(inst.get(), tId)), nullptr);
  });
}

// The name given to the template is used by the guard and in parameter errors, so it should stay
// equal to the host call's name in each of these wrappers.
void ConvFolderSetShowBar(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb) {
  writeConvFolderCallback<showBarParam>(c, "ConvFolderSetShowBar", kSetShowBarPath, params, tId, std::move(cb));
}
void ConvFolderSetUnread(core::Core& c, const std::string& params, const std::string& tId,
                         api_intf::RltCallbackPtr cb) {
  writeConvFolderCallback<unreadParam>(c, "ConvFolderSetUnread", kSetUnreadPath, params, tId, std::move(cb));
}
void ConvFolderUpsert(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  writeConvFolderCallback<upsertParam>(c, "ConvFolderUpsert", kUpsertPath, params, tId, std::move(cb));
}
void ConvFolderDelete(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  writeConvFolderCallback<deleteParam>(c, "ConvFolderDelete", kDeletePath, params, tId, std::move(cb));
}
void ConvFolderSort(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  writeConvFolderCallback<sortParam>(c, "ConvFolderSort", kSortPath, params, tId, std::move(cb));
}
void ConvFolderSetPin(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  writeConvFolderCallback<setPinParam>(c, "ConvFolderSetPin", kSetPinPath, params, tId, std::move(cb));
}

}  // namespace pc::api_impl::conv_custom_folder
