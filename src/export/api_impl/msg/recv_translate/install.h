// Installs automatic translation of received messages into the runtime's listener bridge, the
// reading back of kept translations into the message mapping, and the host's MsgTranslate.
#pragma once

namespace pc::api_impl::msg_recv_translate {

void Install();

}  // namespace pc::api_impl::msg_recv_translate
