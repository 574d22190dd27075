/*
 * Answers the host's synchronous transfer queries from the records held in memory. Each query
 * passes the guard first and returns the guard's text when refused, then parses its parameters and
 * looks up its key. An unknown id is no error: the figures come back as a default record, the
 * saving question as "false".
 */
#include "export/api_impl/msg/progress/progress_calls.h"

#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_progress {
namespace {

template <class T>
std::string encodeOrEmptyObject(const T& rec) {
  // An empty encoding becomes {}, so the host has an object to parse.
  std::string out = jsonx::Write(rec);
  return out.empty() ? "{}" : out;
}

}  // namespace

std::string MsgGetUploadProgressSync(core::Core& c, const std::string& params, const std::string& tId) {
  const auto guard = guard::guardSync(&c, tId);
  if (!guard.ok) return guard.text;
  const auto p = export_api_impl_params::syncParseParam<MsgProgressQueryParam>(params);
  vymodel::UploadProcess found;
  // Uploads are kept under the trimmed id, so a padded id finds its record.
  const std::string key = text::Trimmed(p.msgId);
  if (!key.empty()) found = uploadProgressOf(key);
  return encodeOrEmptyObject(found);
}

std::string MsgGetDownLoadProgressSync(core::Core& c, const std::string& params, const std::string& tId) {
  const auto guard = guard::guardSync(&c, tId);
  if (!guard.ok) return guard.text;
  const auto p = export_api_impl_params::syncParseParam<MsgProgressQueryParam>(params);
  vymodel::DownloadProcess found;
  // All three parts must match those the download was stored under: id m1, type 3 and sub type 1
  // ask for "m1_3_1".
  if (!text::IsBlank(p.msgId)) found = downloadProgressOf(downloadKey(p.msgId, p.elemType, p.elemSubType));
  return encodeOrEmptyObject(found);
}

std::string MsgGetIsSavingAsSync(core::Core& c, const std::string& params, const std::string& tId) {
  const auto guard = guard::guardSync(&c, tId);
  if (!guard.ok) return guard.text;
  const auto p = export_api_impl_params::syncParseParam<MsgIdSyncParam>(params);
  return isSavingAs(p.msgId) ? "true" : "false";
}

}  // namespace pc::api_impl::msg_progress
