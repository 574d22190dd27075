// The host parameters of the second-factor calls. Texts are trimmed where they are used.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::signin {

struct MfaLoginConfirmParam {
  // For a login confirmation, sessionId names a pending proof, while mfaSessionId is the ticket
  // used when no bound task supplies one. The password matters only for the password factor and is
  // wiped from this struct once used.
  std::string taskId, mfaSessionId, mfaType, sessionId, password;
  PC_JSONX_FIELDS(MfaLoginConfirmParam, PC_JX(taskId), PC_JX(mfaSessionId), PC_JX(mfaType), PC_JX(sessionId),
                  PC_JX(password))
};

struct MfaEmailSendParam {
  std::string taskId, email;
  bool emailEncrypt = false;  // accepted; the address always travels as typed
  std::string mfaSessionId, mfaType;
  // Zero is also the starting value, so an explicit 0 from the host looks the same as no code.
  int32_t emailBizCode = 0;
  std::string bizSessionId;
  PC_JSONX_FIELDS(MfaEmailSendParam, PC_JX(taskId), PC_JX(email), PC_JX(emailEncrypt), PC_JX(mfaSessionId),
                  PC_JX(mfaType), PC_JX(emailBizCode), PC_JX(bizSessionId))
};

// Carries both the address and the code typed for it, with sessionId beside them.
struct MfaEmailVerifyParam {
  std::string taskId, email, mfaType, sessionId, emailCode;
  PC_JSONX_FIELDS(MfaEmailVerifyParam, PC_JX(taskId), PC_JX(email), PC_JX(mfaType), PC_JX(sessionId),
                  PC_JX(emailCode))
};

struct MfaTotpVerifyParam {
  std::string taskId, bizSessionId, totpCode;
  // Starts at zero, as emailBizCode does.
  int32_t totpBizCode = 0;
  PC_JSONX_FIELDS(MfaTotpVerifyParam, PC_JX(taskId), PC_JX(bizSessionId), PC_JX(totpCode), PC_JX(totpBizCode))
};

struct MfaTrustedDeviceRequestParam {
  std::string taskId, mfaSessionId;
  PC_JSONX_FIELDS(MfaTrustedDeviceRequestParam, PC_JX(taskId), PC_JX(mfaSessionId))
};

struct MfaTrustedDeviceStatusParam {
  std::string taskId, sessionId;
  PC_JSONX_FIELDS(MfaTrustedDeviceStatusParam, PC_JX(taskId), PC_JX(sessionId))
};

struct MfaTrustedDeviceVerifyParam {
  std::string taskId, sessionId, action;
  // A plain number with no empty state, so 0 cannot show whether the host made a choice.
  int32_t selectedNumber = 0;
  PC_JSONX_FIELDS(MfaTrustedDeviceVerifyParam, PC_JX(taskId), PC_JX(sessionId), PC_JX(action),
                  PC_JX(selectedNumber))
};

}  // namespace pc::api_impl::signin
