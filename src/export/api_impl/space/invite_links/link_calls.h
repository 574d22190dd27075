// The invite code of the own account in a space, recognising scanned content, the check of QR
// addresses and how the host opens a link.
#pragma once

#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/space/invite_links/link_records.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::invite_links {

inline constexpr const char* kInviteCodeGeneratePath = "/platform/space/inviteCode/generate";
inline constexpr const char* kInviteCodeRecognizePath = "/platform/space/inviteCode/recognize";
inline constexpr const char* kInviteCodeResetPath = "/platform/space/inviteCode/reset";

// The link answer of an address: trimmed; opened outside only when it is a web address
// ("http://" or "https://", as written: other schemes and capitals stay inside).
TransferURLAnswer transferUrlAnswer(std::string_view url);

void FrdGenerateQrCode(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void RecognizeContent(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void TransferUrl(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
void TransferUrlWithMsg(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
std::string CheckQrcodeUrlSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::invite_links
