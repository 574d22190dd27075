// What each second-factor call shares: its core, operation identifier and one answer, and the
// three forms of its platform requests (authenticated, public, authenticated when the instance
// holds a live token). Every path lies under "/platform/node/auth/", so no space is added.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/auth/signin/mfa_answers.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

inline constexpr std::string_view kMfaLoginConfirmPath = "/platform/node/auth/mfa/loginConfirm";
inline constexpr std::string_view kMfaEmailSendPath = "/platform/node/auth/mfa/emailSend";
inline constexpr std::string_view kMfaEmailVerifyPath = "/platform/node/auth/mfa/emailVerify";
inline constexpr std::string_view kMfaManageEmailSendPath = "/platform/node/auth/mfa/manageEmailSend";
inline constexpr std::string_view kMfaManageEmailVerifyPath = "/platform/node/auth/mfa/manageEmailVerify";
inline constexpr std::string_view kMfaBindEmailStartPath = "/platform/node/auth/mfa/bindEmailStart";
inline constexpr std::string_view kMfaTrustedDeviceRequestPath = "/platform/node/auth/mfa/trustedDeviceRequest";
inline constexpr std::string_view kMfaTrustedDeviceStatusPath = "/platform/node/auth/mfa/trustedDeviceStatusQuery";
inline constexpr std::string_view kMfaTrustedDeviceVerifyPath = "/platform/node/auth/mfa/trustedDeviceVerify";
inline constexpr std::string_view kTotpVerifyPath = "/platform/node/auth/totp/verify";
inline constexpr std::string_view kResetPasswordStartPath = "/platform/node/auth/reset_password/start";

// The pause before another code when the platform names none.
inline constexpr int64_t kMfaDefaultCoolDownSeconds = 60;

using MfaData = std::expected<std::string, errs::Error>;

class MfaCall {
 public:
  MfaCall(core::CorePtr core, std::string params, std::string tId, api_intf::RltCallbackPtr cb);

  const core::CorePtr& core() const { return core_; }
  const std::string& params() const { return params_; }
  // The host's operation identifier (the binding falls back to it).
  const std::string& tId() const { return tId_; }

  MfaData postAuthenticated(std::string_view path, const nlohmann::json& body) const;
  MfaData postPublic(std::string_view path, const nlohmann::json& body) const;
  MfaData postAuthOptional(std::string_view path, const nlohmann::json& body) const;

  void fail(const errs::Error& err) const;
  void answerText(const std::expected<std::string, errs::Error>& text) const;
  void answerTyped(const AuthTypedActionResp& resp) const;
  void answerObject(const nlohmann::ordered_json& object) const;

 private:
  core::CorePtr core_;
  std::string params_;
  std::string tId_;
  std::string opId_;  // the requests' operation identifier
  api_intf::RltCallbackPtr cb_;
};

// The guard (when `guarded`), then `work` on a worker task of its own.
void goMfaCall(core::Core& c, std::string_view name, bool guarded, const std::string& params, const std::string& tId,
               api_intf::RltCallbackPtr cb, std::function<void(const MfaCall&)> work);

// The answer data as an object: null for empty or undecodable data, or anything else.
nlohmann::json mfaAnswerObject(std::string_view data);

}  // namespace pc::api_impl::signin
