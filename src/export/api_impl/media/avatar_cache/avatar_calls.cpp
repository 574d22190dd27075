/*
 * Answers the host's two avatar calls from local knowledge where possible. GetAvatar tries the
 * remembered path, then a file on disk, and only then passes the reference and callback to
 * runAvatarDownload. GetLocalAvatarSync does a single path lookup and returns it as JSON text,
 * without starting a download. Both trim the provider id and object key before use.
 */
#include "export/api_impl/media/avatar_cache/avatar_calls.h"

#include <exception>
#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/media/avatar_cache/avatar_download.h"
#include "export/api_impl/media/avatar_cache/avatar_files.h"
#include "export/api_impl/media/avatar_cache/avatar_inflight.h"
#include "export/api_impl/media/avatar_cache/avatar_memo.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"

namespace pc::api_impl::avatar_cache {
namespace {

using AvatarAnswer = std::expected<std::string, errs::Error>;

// What GetAvatar answers without a download; none when the download is to be started or joined.
std::optional<AvatarAnswer> avatarAnswerWithoutDownload(const core::CoreInstancePtr& inst, const std::string& tId,
                                                        const vymodel::AvatarRef& ref) {
  if (ref.objectKey.empty()) return std::unexpected(errcode::NewArgs());
  if (auto err = requireAvatarRef(ref)) {
    logAvatarHop(inst.get(), tId, "GetAvatar reject",
                 {"providerId", ref.providerId, "objectKey", ref.objectKey, "err", errs::Text(err)});
    return std::unexpected(err);
  }
  // The remembered path comes first and the file lookup second; either hit answers without looking
  // at the token, so cached avatars are available without a login.
  if (std::string known = rememberedValidAvatar(inst.get(), tId, ref, "GetAvatar"); !known.empty()) return known;
  if (const std::string existing = lookupExistingAvatarFile(inst.get(), tId, ref); !existing.empty()) {
    // Records the path of a file found on disk under the reference's cache key.
    persistAvatarLocalPath(avatarCacheKey(ref), existing);
    logAvatarHop(inst.get(), tId, "GetAvatar fileHit",
                 {"providerId", ref.providerId, "objectKey", ref.objectKey, "path", existing});
    return existing;
  }
  const bool token = !platform_session::liveAccessToken(core_platform_host::hostOf(inst).get()).empty();
  // A missing token refuses the call only when resolveAvatarObjectRef yields nothing either; with
  // one of the two, the download goes ahead.
  if (!token && resolveAvatarObjectRef(ref).empty()) {
    logAvatarHop(inst.get(), tId, "GetAvatar skip download noToken",
                 {"providerId", ref.providerId, "objectKey", ref.objectKey});
    return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  }
  return std::nullopt;
}

}  // namespace

void GetAvatar(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallbackInitOnly(&c, "GetAvatar", tId, cb)) return;
  const core::CoreInstancePtr inst = c.Inst();
  // Has three states: empty means download, a value is the local path, an error is the refusal.
  std::optional<AvatarAnswer> answer;
  vymodel::AvatarRef ref;
  try {
    auto p = export_api_impl_params::parseJSONParam<avatarObjectParam>(params);
    if (!p) {
      answer = std::unexpected(p.error());
    } else {
      ref.providerId = text::Trimmed(p->providerId);
      ref.objectKey = text::Trimmed(p->objectKey);
      answer = avatarAnswerWithoutDownload(inst, tId, ref);
    }
  } catch (const std::exception& e) {
    // The answer must be set here: left empty, it would start a download with a reference that may
    // be incomplete.
    answer = std::unexpected(errs::New(e.what()));
  }
  // An empty answer comes only from avatarAnswerWithoutDownload, so the reference is filled in by
  // now. The callback moves along, and nothing after this may use it.
  if (!answer) return runAvatarDownload(inst, tId, ref, std::move(cb));
  // The first star reaches the expected value, which tests true for a path; the second star
  // reaches the path itself.
  if (*answer) return api_model::DealRltCallback(tId, cb, **answer, nullptr);
  api_model::DealRltCallback(tId, cb, answer->error());
}

std::string GetLocalAvatarSync(core::Core& c, const std::string& params, const std::string& tId) {
  if (auto g = guard::guardSyncInitOnly(&c, tId); !g.ok) return g.text;
  const auto p = export_api_impl_params::syncParseParam<avatarObjectParam>(params);
  // The leading empty text is the object id, which this call does not take.
  const vymodel::AvatarRef ref{"", text::Trimmed(p.providerId), text::Trimmed(p.objectKey)};
  const std::string path = ref.IsEmpty() ? std::string() : lookupAvatarLocalPath(ref);
  try {
    // The path goes out as a quoted JSON text, so an unknown avatar gives a pair of quotes. Strict
    // handling throws on bytes that are not valid UTF-8, and the call then answers "{}".
    return nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace pc::api_impl::avatar_cache
