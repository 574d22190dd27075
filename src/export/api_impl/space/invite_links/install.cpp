/*
 * Registers this area's invite-code, content recognition, QR-address and link functions in the
 * core's call table, one slot at a time.
 */
#include "export/api_impl/space/invite_links/install.h"

#include "export/api_impl/core/instance/invite_space_calls.h"
#include "export/api_impl/space/invite_links/link_calls.h"

namespace pc::api_impl::invite_links {

void Install() {
  using core::InviteSpaceCalls;
  core::SetInviteSpaceCall(&InviteSpaceCalls::FrdGenerateQrCode, &FrdGenerateQrCode);
  core::SetInviteSpaceCall(&InviteSpaceCalls::RecognizeContent, &RecognizeContent);
  core::SetInviteSpaceCall(&InviteSpaceCalls::TransferUrl, &TransferUrl);
  core::SetInviteSpaceCall(&InviteSpaceCalls::TransferUrlWithMsg, &TransferUrlWithMsg);
  // This one goes through the separate setter for synchronous calls, unlike the four above.
  core::SetInviteSpaceSyncCall(&InviteSpaceCalls::CheckQrcodeUrlSync, &CheckQrcodeUrlSync);
}

}  // namespace pc::api_impl::invite_links
