// The friend calls of the call interface, one X(name) per operation, for the declarations in Core,
// the installed bodies and their forwarding.
#pragma once

#define PC_FRIEND_CALL_NAMES(X)                                                                                    \
  X(FrdListPageLoad)                                                                                               \
  X(FrdListPageAction)                                                                                             \
  X(FrdApply)                                                                                                      \
  X(FrdAgreeApply)                                                                                                 \
  X(FrdRejectApply)                                                                                                \
  X(FrdDeleteApplyInfo)                                                                                            \
  X(FrdGetApplyResult) X(FrdRemoveRelation) X(FrdUpdateRemark) X(FrdSetAddVerify)
