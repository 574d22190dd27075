// The single-conversation operations of the call interface, one X(name) per asynchronous
// operation, for the declarations in Core, the installed bodies and their forwarding.
#pragma once

#define PC_CONV_CALL_NAMES(X)                                                                               \
  X(ConvPin) X(ConvSetRecvOpt) X(ConvGetRecvOpt) X(ConvHide) X(ConvDelete) X(ConvMarkAsRead) X(ConvGetInfo) \
  X(ConvGetTotalUnreadCount) X(ConvSetDraftOnlyPC)
