// The capture layer of an X11 desktop: Xlib and XRandR, opened with dlopen on first use so that a
// host without X libraries still loads the core (its screen calls then answer
// ErrUnsupportedPlatform). Xlib's own names stay out of this header: its macros (None, Bool,
// Status) clash with other headers.
#pragma once

#include <functional>
#include <memory>

#include "pkg/screenshot/capture_layer.h"

namespace pc::screenshot {

// Opens a shared library by file name, as dlopen does; null when it cannot be loaded.
using LibraryOpener = std::function<void*(const char* fileName)>;

// Set to a non-empty value other than "0", the preflight of a layer that honours it answers "no
// permission" (development builds; X11 has no capture permission of its own to deny).
inline constexpr const char* kDenyCaptureEnv = "OMBRIX_SCREEN_CAPTURE_DENIED";

struct X11Options {
  LibraryOpener openLibrary{};  // empty: dlopen
  bool honourDenySwitch = false;
};

// Displays are the active XRandR monitors (id = 1-based monitor index, rotation from the monitor's
// CRTC, scale factor 1, the primary flag; the first monitor when none is flagged), or one display
// of id 1 covering the root window when the server lists none. The preflight opens the display
// named by DISPLAY; a capture reads the display's rectangle of the root window. Every X request of
// every layer runs on one thread of the process, one at a time, each caller waiting no longer than
// its deadline.
std::unique_ptr<CaptureLayer> NewX11Layer(X11Options options = {});

}  // namespace pc::screenshot
