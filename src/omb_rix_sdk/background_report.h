// How the background report (request 2004) reaches the server.
#pragma once

#include "omb_rix_sdk/user_context.h"

namespace pc::omb_rix_sdk {

// Sends SetAppBackgroundStatusReq over the manager and waits for the empty answer.
SendBackgroundReportFn DefaultSendBackgroundReport();

}  // namespace pc::omb_rix_sdk
