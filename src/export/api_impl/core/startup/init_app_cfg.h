// Start-up from the host's configuration: environment, process file log, shared store, identity,
// language and network state, then the background activities.
#pragma once

#include "export/api_impl/core/startup/app_cfg.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::startup {

// Fails with "app cfg nil", "baseDir empty" or "machId empty" before changing anything, with the
// environment's error, or with the shared store's error (the environment and the file log then stay
// set, and a repeated call can complete). The log shipping, push registration and app-version check
// are only started here; they never block or fail start-up.
errs::Error InitAppCfg(const AppCfg* cfg);

// The client identity's language: the host's stored language type, else the machine locale.
std::string resolveClientLanguage();

}  // namespace pc::api_impl::startup
