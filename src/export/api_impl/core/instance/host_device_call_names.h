// The host-directed requests and the account, device and friend calls of the call interface, one
// X(name) per operation, for the declarations in Core, the installed bodies and their forwarding.
#pragma once

#define PC_HOST_DEVICE_CALL_NAMES(X)                                                                        \
  X(UniversalNetRequest) X(SimpleRequest) X(GetDeviceOnlineList) X(GetCurrentDeviceOnlineInfo)             \
  X(DisConnectAsync) X(AccountGetAuthInfoByPassword) X(AccountRecovery) X(FrdReplyMsgForApply)             \
  X(FrdUpdateExtendRemark)
#define PC_HOST_DEVICE_SYNC_CALL_NAMES(X) X(GetNetQualityLevelSync) X(RecordActionSync)
