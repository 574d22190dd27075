// Installs the space member calls and fills the message mapping's notification-switch steps with
// the own setting of the shown space and this client's platform field.
#pragma once

namespace pc::api_impl::space_member_setting {

void Install();

}  // namespace pc::api_impl::space_member_setting
