// The invite-code, link and space-membership operations of the call interface, one X(name) per
// asynchronous operation, for the declarations in Core, the installed bodies and their forwarding.
#pragma once

#define PC_INVITE_SPACE_CALL_NAMES(X)                                                                          \
  X(FrdGenerateQrCode) X(RecognizeContent) X(TransferUrl) X(TransferUrlWithMsg) X(SpaceDisplayList)              \
  X(SpaceNodeProfile) X(SpaceQuit) X(SpaceRemove) X(SpaceApply) X(SpaceApplyList) X(SpaceApplyRespond)           \
  X(SpaceGenerateInviteCode) X(SpaceResetInviteCode) X(SpaceInactiveList) X(SpaceRedeemGet) X(SpaceActivate)
