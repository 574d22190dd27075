// Reads the screen of an X server as a user would see it: the top-level windows with their titles
// and places, and the pixels on screen. Also closes a window the way a window manager asks a
// program to, with WM_DELETE_WINDOW. Xlib's names stay out of this header: its macros (None,
// Status, Bool) clash with other headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay;

namespace glancer::testing {

using XWindowId = unsigned long;

struct WindowGeometry {
  int x = 0;  // from the screen's top left corner; y grows downwards
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const WindowGeometry&) const = default;
};

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const WindowGeometry& geometry);

class XProbe {
 public:
  // How many times Open tries to connect, pausing a little longer after each refusal.
  static constexpr int kOpenAttempts = 5;
  static constexpr std::chrono::milliseconds kOpenPause{50};

  static std::expected<std::unique_ptr<XProbe>, std::string> Open(const std::string& display);
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // The shown top-level windows, bottom of the stack first.
  std::vector<XWindowId> Windows();
  // The shown top-level window with this title.
  std::optional<XWindowId> FindWindow(const std::string& title);
  std::string TitleOf(XWindowId window);
  WindowGeometry GeometryOf(XWindowId window);
  void SendDeleteWindow(XWindowId window);
  // The colours on screen in `area` (which must lie on the screen), as 0xRRGGBB, row by row.
  std::vector<uint32_t> ReadScreen(const WindowGeometry& area);
  // Paints the root window (the screen behind every window) one colour, 0xRRGGBB, and waits until
  // the server has done it. Reset to black by PaintRoot(0).
  void PaintRoot(uint32_t colour);

 private:
  explicit XProbe(_XDisplay* display) : display_(display) {}

  _XDisplay* display_;
};

}  // namespace glancer::testing
