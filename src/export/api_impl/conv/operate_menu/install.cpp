#include "export/api_impl/conv/operate_menu/install.h"

#include "export/api_impl/conv/operate_menu/conv_operate_menu.h"
#include "export/api_impl/conv/operate_menu/msg_operate_menu.h"
#include "export/api_impl/core/instance/operate_menu_calls.h"

namespace pc::api_impl::operate_menu {

void Install() {
  core::SetConvOperateMenuCall(&ConvGetOperateListSync);
  core::SetMsgOperateMenuCall(&MsgGetOperateListSync);
}

}  // namespace pc::api_impl::operate_menu
