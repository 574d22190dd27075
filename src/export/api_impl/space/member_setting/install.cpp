/*
 * Connects this directory's functions to the two places that call them indirectly: the table of
 * space member calls and the hooks of the message mapping.
 */
#include "export/api_impl/space/member_setting/install.h"

#include <functional>
#include <optional>
#include <string>

#include "export/api_impl/core/instance/space_member_calls.h"
#include "export/api_impl/msg/send/map_seams.h"
#include "export/api_impl/space/member_setting/client_platform.h"
#include "export/api_impl/space/member_setting/member_setting_calls.h"
#include "export/api_impl/space/member_setting/setting_reads.h"

namespace pc::api_impl::space_member_setting {

void Install() {
  // The pointers are matched by position, so their order must follow the order the call table
  // declares.
  core::SetSpaceMemberCalls({&SpaceGetApplyFrdCfg, &SpaceModifyApplyFrdCfg, &SpaceGetMemberNoticeSwitchOpen,
                             &SpaceSetMemberNoticeSwitchOpen, &SpaceGetMemberProfileInfo});
  msg_send::installMapSeam(&msg_send::MapSeams::uiSpaceMemberSetting,
                           std::function<std::optional<nlohmann::json>(core::CoreInstance*)>(
                               [](core::CoreInstance* inst) { return uiSpaceMemberSetting(inst); }));
  // A platform without a field of its own keeps the switch open.
  msg_send::installMapSeam(&msg_send::MapSeams::noticeSwitchSettingField,
                           std::function<std::string()>([] {
                             // The platform is looked up on every call instead of being captured
                             // at install time, so a platform configured later still takes effect.
                             // An unknown platform's error becomes an empty string, because this
                             // hook can return only text.
                             auto field = noticeSwitchSettingField(currentClientPlatform());
                             return field ? *field : std::string();
                           }));
}

}  // namespace pc::api_impl::space_member_setting
