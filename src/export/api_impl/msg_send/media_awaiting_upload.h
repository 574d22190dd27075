// Local media are uploaded before their message is queued; until that step exists, a message whose
// media still wait for an upload is refused here (50101 "not implemented"), after the size check and
// before anything is stored. Messages whose media are already uploaded (forwards) and kinds without
// media go on.
#pragma once

#include "compat/vymodel/message.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_send {

errs::Error refuseMediaAwaitingUpload(const vymodel::Message& msg);

}  // namespace pc::api_impl::msg_send
