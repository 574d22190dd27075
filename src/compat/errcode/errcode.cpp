/*
 * Maps codes and error chains to what the host receives: a number, a string code and a message.
 * One constant table pairs the listed codes with their string code and language key; New looks a
 * code up there and translates the message at that moment. CallbackError takes an arbitrary error
 * and tries the kinds in a fixed order, from an error that already holds host values down to the
 * unknown-error answer.
 */
#include "compat/errcode/errcode.h"

#include <array>
#include <limits>

#include "pkg/i18n/i18n.h"

namespace pc::errcode {
namespace {

struct CodeEntry {
  int32_t code;
  std::string_view str_code;
  // The language-pack key of the message; empty for no message, "=" for a fixed text.
  std::string_view msg_key;
};

// Find takes the first match, so a code should appear once. The kCoreUnknown row has to stay: New
// falls back to it and dereferences the result without a further check.
constexpr std::array kCodes = {
    CodeEntry{kNotImplemented, "OMBRIX_COMPAT_NOT_IMPLEMENTED", "="},
    CodeEntry{kNotLoggedIn, "err_not_logged_in", "err_not_logged_in"},
    CodeEntry{kCoreNotReady, "err_core_not_ready", "err_core_not_ready"},
    CodeEntry{kNetCanceled, "NET_CANCELED", ""},
    CodeEntry{kNetTransport, "NET_TRANSPORT", "cmn_network_err"},
    CodeEntry{kArgs, "err_args", "err_args"},
    CodeEntry{kConvGone, "err_conv_gone", "err_conv_gone"},
    CodeEntry{kMsgGone, "err_msg_gone", "err_msg_gone"},
    CodeEntry{kGrpGone, "err_grp_gone", "err_grp_gone"},
    CodeEntry{kAcctNotFound, "err_acct_not_found", "err_acct_not_found"},
    CodeEntry{kFileLocal, "err_file_local", "err_file_local"},
    CodeEntry{kFolderGone, "err_folder_gone", "err_folder_gone"},
    CodeEntry{kUpCancel, "err_up_cancel", "err_up_cancel"},
    CodeEntry{kDlCancel, "err_dl_cancel", "err_dl_cancel"},
    CodeEntry{kMediaCas, "err_media_cas", "err_media_cas"},
    CodeEntry{kObjLocal, "err_obj_local", "err_obj_local"},
    CodeEntry{kFileOversize, "err_file_oversize", "err_file_oversize"},
    CodeEntry{kTaskGone, "err_task_gone", "err_task_gone"},
    CodeEntry{kLoginToken, "err_login_token", "err_login_token"},
    CodeEntry{kNodeParse, "err_node_parse", "err_node_parse"},
    CodeEntry{kShotFail, "err_shot_fail", "err_shot_fail"},
    CodeEntry{kShotUnavail, "err_shot_unavail", "err_shot_unavail"},
    CodeEntry{kShotPerm, "err_shot_perm", "err_shot_perm"},
    CodeEntry{kShotNoDisp, "err_shot_no_disp", "err_shot_no_disp"},
    CodeEntry{kVerChecking, "err_ver_checking", "err_ver_checking"},
    CodeEntry{kCoreUnknown, "err_core_unknown", "err_core_unknown"},
};

const CodeEntry* Find(int32_t code) {
  for (const auto& e : kCodes) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

std::string MessageOf(const CodeEntry& e) {
  if (e.msg_key.empty()) return {};
  // Tested before the translation, which would otherwise be asked for a key named "=".
  if (e.msg_key == "=") return "not implemented";
  return i18n::T(e.msg_key);
}

}  // namespace

// An unlisted code is replaced as a whole: New(7) yields Code 50999 with that row's string code
// and message, so the 7 is not kept.
CompatErrorPtr New(int32_t code) {
  const CodeEntry* e = Find(code);
  if (!e) e = Find(kCoreUnknown);
  return std::make_shared<const CompatError>(e->code, std::string(e->str_code), MessageOf(*e));
}

CompatErrorPtr NewRaw(int32_t code, std::string str_code, std::string msg) {
  return std::make_shared<const CompatError>(code, std::move(str_code), std::move(msg));
}

CompatErrorPtr NewArgs() { return New(kArgs); }

std::string_view StrCodeOf(int32_t code) {
  const CodeEntry* e = Find(code);
  return e ? e->str_code : std::string_view();
}

// Its own kind, so that only the errors raised as "no token" are recognised as such.
class LoginTokenMissingError final : public CompatError {
 public:
  using CompatError::CompatError;
};

// New makes a plain CompatError, so its values are copied into the marker type. Being derived from
// CompatError, the result can still be handled as one.
CompatErrorPtr LoginTokenMissing() {
  const CompatErrorPtr base = New(kLoginToken);
  return std::make_shared<const LoginTokenMissingError>(base->Code, base->StrCode, base->Msg);
}

// Tests the type and not the code, so an error from New(kLoginToken) is not recognised.
bool IsLoginTokenMissing(const errs::Error& err) { return err && errs::As<LoginTokenMissingError>(err) != nullptr; }

// When the answer is false, *out keeps its former value.
bool AsCompatError(const errs::Error& err, CompatErrorPtr* out) {
  if (!err || !out) return false;
  auto found = errs::As<CompatError>(err);
  if (!found) return false;
  *out = std::move(found);
  return true;
}

bool IsUpCancel(const errs::Error& err) {
  CompatErrorPtr ce;
  // Either match is enough: an error from NewRaw with another number but this string code counts
  // too.
  return AsCompatError(err, &ce) && (ce->Code == kUpCancel || ce->StrCode == "err_up_cancel");
}

CallbackResult CallbackError(const errs::Error& err) {
  if (!err) return {};
  // A CompatError already holds the host's three values, so they pass unchanged, ahead of the
  // checks below.
  if (CompatErrorPtr ce; AsCompatError(err, &ce)) return {ce->Code, ce->StrCode, ce->Msg};
  if (auto code = errs::AsCodeError(err)) {
    // The first non-empty text wins: the message, then the detail, then the error's own text.
    std::string msg = !code->Msg().empty() ? code->Msg() : !code->Detail().empty() ? code->Detail() : code->Text();
    // The host's code is 32 bits wide: a wider code cannot be passed on, so the answer is the
    // unknown-error code with its own string code rather than a cut code under the full one.
    if (code->Code() < std::numeric_limits<int32_t>::min() || code->Code() > std::numeric_limits<int32_t>::max()) {
      return {kCoreUnknown, "err_core_unknown", std::move(msg)};
    }
    // Code 1001 becomes 1001 with "SDKERR_1001".
    return {static_cast<int32_t>(code->Code()), "SDKERR_" + std::to_string(code->Code()), std::move(msg)};
  }
  // A cancelled call gets an empty message, while a passed deadline is reported like a network
  // failure.
  if (errs::Is(err, errs::Canceled())) return {kNetCanceled, "NET_CANCELED", ""};
  if (errs::Is(err, errs::DeadlineExceeded())) return {kNetTransport, "NET_TRANSPORT", i18n::T("cmn_network_err")};
  return {kCoreUnknown, "err_core_unknown", i18n::T("err_core_unknown")};
}

}  // namespace pc::errcode
