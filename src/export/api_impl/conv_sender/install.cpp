/*
 * Gives the core its lookup of the own member face and its setter for the own sender avatar.
 */
#include "export/api_impl/conv_sender/install.h"

#include "export/api_impl/conv_sender/sender_display.h"
#include "export/api_impl/core/account_seams.h"

namespace pc::api_impl::conv_sender {

void Install() {
  core::SetLookupSelfSpaceMemberFace(&lookupSelfSpaceMemberFace);
  core::SetEngineSelfSender([](core::CoreInstance& inst, const std::string& providerId, const std::string& objectKey) {
    // Without a user context the setter answers false instead of dereferencing null.
    return inst.userCtx && inst.userCtx->SetSelfSenderAvatar(providerId, objectKey);
  });
}

}  // namespace pc::api_impl::conv_sender
