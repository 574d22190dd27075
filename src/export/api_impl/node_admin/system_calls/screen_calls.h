// The three screen-capture calls of the host and their answer frame: {"code":0,"data":...} on
// success, {"code","message","strCode"} on failure.
#pragma once

#include <string>
#include <string_view>

#include "pkg/screenshot/capture_layer.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::system_calls {

// Development builds: a positive number of milliseconds here replaces the bound of each screen
// call (8 s for a capture, the display list and the permission check).
inline constexpr const char* kScreenCallLimitEnv = "OMBRIX_SCREEN_CALL_LIMIT_MS";

// The failure frame of an error: a host error keeps its code, message and string code; the
// unsupported platform, permission and display errors become 50161, 50162 and 50163 with their
// translated message; anything else is 50160 with the translated message, ": " and its text.
std::string screenFailureFrame(const errs::Error& err);

// {"displays":[...]} in the success frame.
std::string displayInfosFrame(screenshot::CaptureLayer& layer);
// The capture of the (leniently read) params in the success frame.
std::string captureDisplayFrame(screenshot::CaptureLayer& layer, std::string_view params);
// {"granted":bool} in the success frame.
std::string capturePermissionFrame(screenshot::CaptureLayer& layer);

// The process's layer: X11, loaded on first use; development builds honour the denial switch.
screenshot::CaptureLayer& processCaptureLayer();

}  // namespace pc::api_impl::system_calls
