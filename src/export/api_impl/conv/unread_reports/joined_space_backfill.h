// The background pull of the other joined spaces' conversation lists, so their badges count rows
// the selected space never needed: one run per instance at a time, and one more pass for however
// many requests arrive while a pass runs. The pass itself belongs to the folder pulls, which sit
// above this area; it is installed at load.
#pragma once

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::unread_reports {

// One pass over the joined spaces; nothing until installed.
using JoinedSpaceBackfillPass = void (*)(core::CoreInstance& inst);
void SetJoinedSpaceBackfillPass(JoinedSpaceBackfillPass pass);

// The run: passes until no request is left, each followed by an unforced space report queued on
// the unread queue. Called on the run's own task; exposed for scheduleJoinedSpaceBackfill.
void runJoinedSpaceBackfill(const core::CoreInstancePtr& inst);

}  // namespace pc::api_impl::unread_reports
