// The host's application life-cycle state and network status: recorded process-wide and handed to
// every core instance.
#pragma once

#include <cstdint>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::startup {

// Records the state and applies it to every instance (plain order for 3, else the active one
// first); syncs the hang-up timer; 2 also re-registers the push device, and 1 after 2, 3 or 4
// starts the app-version notification on a task of its own. Never fails.
errs::Error SetAppLifeCycleStatic(std::string_view tId, int32_t lfc);

// An unchanged status reaches no instance; a changed one is recorded and dispatched. Never fails.
errs::Error SetAppNetStatusStatic(std::string_view tId, int32_t status);

}  // namespace pc::api_impl::startup
