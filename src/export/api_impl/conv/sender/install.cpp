/*
 * Registers the own-face lookup and the self-sender setter with the core; the setter answers false
 * while the instance has no userCtx.
 */
#include "export/api_impl/conv/sender/install.h"

#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/core/instance/account_seams.h"

namespace pc::api_impl::conv_sender {

void Install() {
  core::SetLookupSelfSpaceMemberFace(&lookupSelfSpaceMemberFace);
  core::SetEngineSelfSender([](core::CoreInstance& inst, const std::string& providerId, const std::string& objectKey) {
    return inst.userCtx && inst.userCtx->SetSelfSenderAvatar(providerId, objectKey);
  });
}

}  // namespace pc::api_impl::conv_sender
