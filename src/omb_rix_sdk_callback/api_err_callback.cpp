/*
 * Sorts server errors by code and passes the sign-in ones to the connection listener, which is
 * fetched from the getter at the moment of the call. OnError unwraps and logs the error, then
 * takes at most one of three branches; other codes are only logged.
 */
#include "omb_rix_sdk_callback/api_err_callback.h"

#include "vylog/vylog.h"

namespace pc::omb_rix_sdk_callback {

bool IsTokenInvalidCode(int64_t code) { return (code >= 1502 && code <= 1505) || code == 1507; }

std::string userFacingKickMsg(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  size_t b = text.find_first_not_of(kBlank);
  // Empty or all-blank text ends here, which also keeps npos out of the length arithmetic below.
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(kBlank);
  // Both ends are inclusive, hence the + 1: " ok " has b = 1 and e = 2, so two characters are
  // kept.
  std::string_view t = text.substr(b, e - b + 1);
  // Generic server texts name no reason worth showing.
  if (t == "session revoked" || t == "TokenKicekdError" || t == "socket receive client kicked offline") return {};
  return std::string(t);
}

void apiErrCallback::OnError(const ccontext::ContextPtr& ctx, const errs::Error& err) {
  if (!err) return;
  auto code_err = std::dynamic_pointer_cast<const errs::CodeError>(errs::Unwrap(err));
  if (!code_err) {
    vylog::Error(ctx.get(), "OnError callback not CodeError", err);
    return;
  }
  vylog::Error(ctx.get(), "OnError callback CodeError", err,
               {"code", code_err->Code(), "msg", code_err->Msg(), "detail", code_err->Detail()});
  const int64_t code = code_err->Code();
  if (code == kCodeTokenExpired) {
    vylog::Error(ctx.get(), "OnUserTokenExpired callback", err);
    if (auto l = listener ? listener() : nullptr) l->OnUserTokenExpired();
  } else if (IsTokenInvalidCode(code)) {
    vylog::Error(ctx.get(), "OnUserTokenInvalid callback", err);
    if (auto l = listener ? listener() : nullptr) l->OnUserTokenInvalid(errs::Text(err));
  } else if (code == kCodeKickedOffline) {
    int32_t expected = 0;
    // Only the first caller swaps 0 for 1; later or concurrent kicks return here after the general
    // log line above. Nothing sets the flag back, so a new sign-in needs a new object.
    if (!kickedOfflineState.compare_exchange_strong(expected, 1)) return;
    vylog::Error(ctx.get(), "OnKickedOffline callback", err);
    if (auto l = listener ? listener() : nullptr) l->OnKickedOffline(userFacingKickMsg(code_err->Msg()));
  }
}

std::shared_ptr<apiErrCallback> NewApiErrCallback(ListenerGetter<OnConnListener> listener) {
  return std::make_shared<apiErrCallback>(std::move(listener));
}

}  // namespace pc::omb_rix_sdk_callback
