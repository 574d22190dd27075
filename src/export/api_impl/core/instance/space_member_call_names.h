// The own member settings and member profile operations of a space, one X(name) per operation, for
// the declarations in Core, the installed bodies and their forwarding.
#pragma once

#define PC_SPACE_MEMBER_CALL_NAMES(X)                                                                \
  X(SpaceGetApplyFrdCfg) X(SpaceModifyApplyFrdCfg) X(SpaceGetMemberNoticeSwitchOpen)                  \
  X(SpaceSetMemberNoticeSwitchOpen) X(SpaceGetMemberProfileInfo)
