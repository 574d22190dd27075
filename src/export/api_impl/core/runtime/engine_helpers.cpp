// Small questions about the engine and the log forms of its errors.
#include <algorithm>

#include "compat/session/logined_list.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "pkg/ccontext/trim.h"
#include "pkg/db/sqlite/sqlite_error.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::engine_runtime {
namespace {

using ccontext::TrimSpace;

// Unwraps first, so a code buried under added context is still found; 0 stands for an error that
// carries no code.
int64_t innermostCode(const errs::Error& err) {
  auto ce = errs::AsCodeError(errs::Unwrap(err));
  return ce ? ce->Code() : 0;
}

}  // namespace

bool isLongConnConnected(const CoreInstance* inst) {
  return inst && inst->userCtx && engineLongConnConnected(*inst);
}

// Compares the unwrapped code and also asks errs::Is, so the error is recognised by number as well
// as by identity.
bool isLoginRepeatError(const errs::Error& err) {
  if (!err) return false;
  return innermostCode(err) == sdkerrs::ErrLoginRepeat()->Code() || errs::Is(err, sdkerrs::ErrLoginRepeat());
}

// A null error logs nothing, so callers can pass a result straight in. Without an instance the
// line goes to the process log.
void logOmbrixError(const CoreInstance* inst, std::string_view tId, std::string_view what, const errs::Error& err) {
  if (!err) return;
  if (inst) return inst->LogW(tId, "", "%s err=%v", what, err);
  biz::ProcessWarn(tId, "", "%s err=%v", what, err);
}

// Strict encoding throws on invalid UTF-8. Here the failure is returned as an error, where the
// listener payloads would fall back to "{}".
std::expected<std::string, errs::Error> marshalAuthActionSuccess(const transport::AuthActionResp* resp) {
  if (!resp) return std::unexpected(errs::New("nil action"));
  try {
    return transport::ToJSON(*resp).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(errs::New(e.what()));
  }
}

void bindSelfInfoProvider(const CoreInstancePtr& inst) {
  if (inst && inst->userCtx) engineSetSelfInfoProvider(*inst);
}

// Tries two sources for the user id: the account cache, then the login user id. With the cache,
// nickname and avatar come from the member face of the current UI space; with the login id, from
// the matching entry of the logged-in list. A missing face or entry still gives a record holding
// just the id, and none is returned only when both ids are blank.
std::optional<model_struct::LocalUser> localSelfUser(const CoreInstance& inst) {
  if (auto cache = inst.getAccountCache(); cache && !TrimSpace(cache->Info.accountId).empty()) {
    model_struct::LocalUser u;
    u.UserID = TrimSpace(cache->Info.accountId);
    // The lookup takes a mutable instance, hence the cast on this otherwise read-only path.
    auto face = core::lookupSelfSpaceMemberFace(const_cast<CoreInstance&>(inst), inst.uiSpaceId());
    if (face.found) {
      u.Nickname = face.nickname;
      u.SetAvatarRef({face.avatar.objectId, face.avatar.providerId, face.avatar.objectKey});
    }
    return u;
  }
  const std::string user = TrimSpace(inst.loginUserID());
  if (user.empty()) return std::nullopt;
  model_struct::LocalUser u;
  u.UserID = user;
  if (auto list = session::LoadLoginedList()) {
    auto it = std::find_if(list->begin(), list->end(), [&](const session::LoginedAccountEntry& e) {
      // Entries may have no account, so the pointer is tested before its id is compared.
      return e.Account && TrimSpace(e.Account->AccountId) == user;
    });
    if (it != list->end()) {
      u.Nickname = it->Account->Nickname;
      u.SetAvatarRef({it->Account->Avatar.objectId, it->Account->Avatar.providerId, it->Account->Avatar.objectKey});
    }
  }
  return u;
}

// A missing row can show up as an SQLite error, as the shared not-found error, or as its code
// under wrapping, so all three forms are tested.
bool isLocalRecordNotFound(const errs::Error& err) {
  if (!err) return false;
  return sqlite::IsNotFound(err) || errs::Is(err, errs::ErrRecordNotFound()) ||
         innermostCode(err) == errs::ErrRecordNotFound()->Code();
}

// Logs a missing record as information, since optional data may well be absent, and anything else
// as a warning. With what "preview" and detail "convId=c1" the first case reads "preview skipped
// no local record convId=c1"; a blank detail adds nothing.
void logOptionalLocalErr(const CoreInstance* inst, std::string_view tId, std::string_view what,
                         const errs::Error& err, std::string_view detail) {
  if (!err) return;
  std::string suffix;
  if (!TrimSpace(detail).empty()) suffix = " " + std::string(detail);
  if (isLocalRecordNotFound(err)) {
    if (inst) return inst->LogI(tId, "", "%s skipped no local record%s", what, suffix);
    return biz::ProcessInfo(tId, "", "%s skipped no local record%s", what, suffix);
  }
  if (inst) return inst->LogW(tId, "", "%s failed err=%v%s", what, err, suffix);
  biz::ProcessWarn(tId, "", "%s failed err=%v%s", what, err, suffix);
}

}  // namespace pc::api_impl::engine_runtime
