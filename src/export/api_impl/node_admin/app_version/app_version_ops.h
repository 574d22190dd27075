// The host's version calls and the update event.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::app_version {

// {"refresh","fromUser"} (undecodable: both false): the view when an update is to be shown, else
// "{}", or 50170 while a fetch is running. Needs only a core with an instance.
void AppGetLastVersion(const core::Core* c, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb);
// {"version"}: records the dismissal and answers "{}"; 50110 for undecodable parameters or a blank
// version.
void AppAckUpdatePrompt(const core::Core* c, const std::string& params, const std::string& tId,
                        const api_intf::RltCallbackPtr& cb);

// Loads the version and raises "OnAppVersionUpdate" with the view when an update is to be shown;
// the app queue delivers it only while a core is active. Runs on the caller's task.
void notifyAppVersionUpdate(bool forced);

// At process exit no check starts any more (a timer due while the process ends would log and
// fetch on torn-down state).
void stopAppVersionChecksAtExit();

// Installs the two calls into the call interface (the library's wiring does at load).
void InstallAppVersionCalls();

}  // namespace pc::api_impl::app_version
