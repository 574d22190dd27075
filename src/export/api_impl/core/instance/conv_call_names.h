// The single-conversation operations of the call interface, one X(name) per asynchronous
// operation, for the declarations in Core, the installed bodies and their forwarding.
#pragma once

#define PC_CONV_CALL_NAMES(X)                                                                               \
  X(ConvPin) X(ConvSetRecvOpt) X(ConvGetRecvOpt) X(ConvHide) X(ConvDelete) X(ConvMarkAsRead) X(ConvGetInfo) \
  X(ConvGetTotalUnreadCount) X(ConvSetDraftOnlyPC)

// The conversation settings calls and their family (the extension record, the newest active chat,
// the avatar's mention option; ConvSetDraft and ConvSearch only through the call interface).
#define PC_CONV_EXT_CALL_NAMES(X)                                                                           \
  X(ConvMarkAsUnread) X(ConvGetConvAutoDelMsgConfig) X(ConvSetConvAutoDelMsg) X(ConvSetConvAutoDelMsgBanner) \
  X(ConvSetScreenshotSwitch) X(ConvGetAccountAvatarMoreOptInfo) X(ConvGetRecentActive) X(ConvSetDraft)       \
  X(ConvSearch)

// The translation settings of one conversation.
#define PC_CONV_TRANSLATE_CALL_NAMES(X)                                                                   \
  X(ConvGetTranslateConfig) X(ConvSetRecvTranslateSwitch) X(ConvSetSendTranslateSwitch)                   \
  X(ConvSetRecvTranslateLangSelect) X(ConvSetSendTranslateLangSelect)
