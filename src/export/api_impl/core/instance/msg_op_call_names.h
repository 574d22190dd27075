// The host's single-message and small batch operations and its read-receipt calls, one X(name) per
// asynchronous operation, for the declarations in Core, the installed bodies and their forwarding.
#pragma once

#define PC_MSG_OP_CALL_NAMES(X)                                                                              \
  X(MsgGet) X(MsgGetLocal) X(MsgDelete) X(MsgRevoke) X(MsgForceRevoke) X(MsgSendForward) X(MsgCollect)       \
  X(MsgCleanLocalConv) X(MsgFolderInfo) X(MsgSendReadReceipts) X(MsgGroupReadList)
