// Host-facing errors: a 32-bit code, a stable string code and a message in the user's language.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::errcode {

// Host codes.
inline constexpr int32_t kNotImplemented = 50101;  // "OMBRIX_COMPAT_NOT_IMPLEMENTED", fixed "not implemented"
inline constexpr int32_t kNotLoggedIn = 50102;     // "err_not_logged_in"
inline constexpr int32_t kCoreNotReady = 50103;    // "err_core_not_ready"
inline constexpr int32_t kNetCanceled = 50104;     // "NET_CANCELED", empty message
inline constexpr int32_t kNetTransport = 50105;    // "NET_TRANSPORT", text of "cmn_network_err"
inline constexpr int32_t kArgs = 50110;            // "err_args"
inline constexpr int32_t kConvGone = 50120;        // "err_conv_gone"
inline constexpr int32_t kMsgGone = 50121;         // "err_msg_gone"
inline constexpr int32_t kGrpGone = 50122;         // "err_grp_gone"
inline constexpr int32_t kAcctNotFound = 50125;    // "err_acct_not_found"
inline constexpr int32_t kFileLocal = 50126;       // "err_file_local"
inline constexpr int32_t kFolderGone = 50127;      // "err_folder_gone"
inline constexpr int32_t kUpCancel = 50130;        // "err_up_cancel"
inline constexpr int32_t kDlCancel = 50131;        // "err_dl_cancel"
inline constexpr int32_t kMediaCas = 50132;        // "err_media_cas"
inline constexpr int32_t kObjLocal = 50133;        // "err_obj_local"
inline constexpr int32_t kFileOversize = 50134;    // "err_file_oversize"
inline constexpr int32_t kTaskGone = 50140;        // "err_task_gone"
inline constexpr int32_t kLoginToken = 50141;      // "err_login_token"
inline constexpr int32_t kNodeParse = 50142;       // "err_node_parse"
inline constexpr int32_t kShotFail = 50160;        // "err_shot_fail"
inline constexpr int32_t kShotUnavail = 50161;     // "err_shot_unavail"
inline constexpr int32_t kShotPerm = 50162;        // "err_shot_perm"
inline constexpr int32_t kShotNoDisp = 50163;      // "err_shot_no_disp"
inline constexpr int32_t kVerChecking = 50170;     // "err_ver_checking"
inline constexpr int32_t kCoreUnknown = 50999;     // "err_core_unknown"

class CompatError : public errs::ErrorBase {
 public:
  CompatError(int32_t code, std::string str_code, std::string msg)
      : Code(code), StrCode(std::move(str_code)), Msg(std::move(msg)) {}
  std::string Text() const override { return Msg; }

  const int32_t Code;
  const std::string StrCode;
  const std::string Msg;  // translated when the error was made
};
using CompatErrorPtr = std::shared_ptr<const CompatError>;

// A host error of the code table, its message translated now in the current language.
// Unknown codes get "err_core_unknown"'s string code and message.
CompatErrorPtr New(int32_t code);
// A host error with an explicit string code and message (server-provided values and the like).
CompatErrorPtr NewRaw(int32_t code, std::string str_code, std::string msg);
// 50110 "err_args".
CompatErrorPtr NewArgs();

// The string code of a table code ("" when not in the table).
std::string_view StrCodeOf(int32_t code);

// The sign-in answer without a token (50141). Made in the language current when it is raised;
// IsLoginTokenMissing recognises any error made by it, whatever its language, and no other error
// (a 50141 carried over from a server answer is not this one).
CompatErrorPtr LoginTokenMissing();
bool IsLoginTokenMissing(const errs::Error& err);

// The "as" question for a CompatError; false for a missing error or a missing out.
bool AsCompatError(const errs::Error& err, CompatErrorPtr* out);
// True when the chain holds a CompatError with code 50130 or string code exactly "err_up_cancel".
bool IsUpCancel(const errs::Error& err);

struct CallbackResult {
  int32_t code = 0;
  std::string str_code;
  std::string msg;
};
// Any error of the core as the three values the host receives.
CallbackResult CallbackError(const errs::Error& err);

}  // namespace pc::errcode
