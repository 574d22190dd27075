/*
 * Reads and changes the screen of an X server over a connection of its own, made by Open and
 * closed by the destructor. Xlib has one error handler per process, so open connections are kept
 * in a list by which the handler tells a probe's errors from others. Windows gives the ids that
 * the title, geometry and close calls take. A window can go at any moment, and reading one that is
 * already gone gives an empty title or a zero geometry.
 */
#include "x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <thread>

namespace glancer::testing {

namespace {

// Held for each access to the list: in Open, in the destructor and in the error handler.
std::mutex probeDisplaysMutex;
std::vector<Display*> probeDisplays;
XErrorHandler previousErrorHandler = nullptr;

// A window may vanish between listing and reading it; the probe's own errors are ignored while
// those of any other connection (GTK's, in-process) go to the handler that was there before.
int IgnoreProbeErrors(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(probeDisplaysMutex);
    for (Display* probe : probeDisplays) {
      if (probe == display) return 0;
    }
  }
  return previousErrorHandler != nullptr ? previousErrorHandler(display, event) : 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const WindowGeometry& geometry) {
  return out << geometry.width << "x" << geometry.height << "+" << geometry.x << "+" << geometry.y;
}

std::expected<std::unique_ptr<XProbe>, std::string> XProbe::Open(const std::string& display) {
  // A busy server now and then refuses a connection that the next attempt gets.
  Display* connection = XOpenDisplay(display.c_str());
  for (int attempt = 1; connection == nullptr && attempt < kOpenAttempts; ++attempt) {
    // The pauses are 50, 100, 150 and 200 ms, so giving up takes at least half a second.
    std::this_thread::sleep_for(kOpenPause * attempt);
    connection = XOpenDisplay(display.c_str());
  }
  if (connection == nullptr) {
    return std::unexpected("cannot open display " + display + " in " + std::to_string(kOpenAttempts) + " attempts");
  }
  std::lock_guard lock(probeDisplaysMutex);
  if (probeDisplays.empty()) previousErrorHandler = XSetErrorHandler(IgnoreProbeErrors);
  probeDisplays.push_back(connection);
  return std::unique_ptr<XProbe>(new XProbe(connection));
}

XProbe::~XProbe() {
  {
    std::lock_guard lock(probeDisplaysMutex);
    std::erase(probeDisplays, display_);
  }
  XCloseDisplay(display_);
}

std::vector<XWindowId> XProbe::Windows() {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<XWindowId> shown;
  // Lists direct children of the root only: a window that a window manager had put into a frame
  // would appear as that frame.
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return shown;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // Fails for a window that went after the listing, which is then left out.
    if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
    // Override-redirect windows, such as menus and tooltips, bypass window managers and are not
    // counted.
    if (attributes.map_state == IsViewable && !attributes.override_redirect) shown.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return shown;
}

std::optional<XWindowId> XProbe::FindWindow(const std::string& title) {
  for (XWindowId window : Windows()) {
    // The match is exact, and of two windows with the same title the lower in the stack is
    // returned.
    if (TitleOf(window) == title) return window;
  }
  return std::nullopt;
}

std::string XProbe::TitleOf(XWindowId window) {
  const Atom netWmName = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so at most 16384 bytes of a title are read. A property of
  // another type still gives Success but no items, hence the checks of type and format.
  if (XGetWindowProperty(display_, window, netWmName, 0, 4096, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  return title;
}

WindowGeometry XProbe::GeometryOf(XWindowId window) {
  XWindowAttributes attributes{};
  WindowGeometry geometry;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return geometry;
  Window child = 0;
  // The attributes hold a position relative to the parent, so the window's own corner (0, 0) is
  // translated to root coordinates instead.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &geometry.x, &geometry.y, &child);
  geometry.width = attributes.width;
  geometry.height = attributes.height;
  return geometry;
}

void XProbe::SendDeleteWindow(XWindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, whatever events
  // it selected.
  XSendEvent(display_, window, False, NoEventMask, &event);
  // Sends the buffered request without waiting for an answer; the program decides whether to
  // close, so callers must watch for the result.
  XFlush(display_);
}

std::vector<uint32_t> XProbe::ReadScreen(const WindowGeometry& area) {
  std::vector<uint32_t> colours;
  // An area reaching off the screen makes the request fail, and the caller gets an empty vector.
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return colours;
  colours.reserve(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
  // The channel masks of a 24-bit true-colour screen, whose pixel is 0x00RRGGBB.
  const unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
  for (int y = 0; y < area.height; ++y) {
    // Pixel (x, y) of the area lands at index y * width + x: in an area 4 wide, (1, 2) is at 9.
    for (int x = 0; x < area.width; ++x) colours.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & mask));
  }
  XDestroyImage(image);
  return colours;
}

void XProbe::PaintRoot(uint32_t colour) {
  const Window root = DefaultRootWindow(display_);
  // On the 24-bit true-colour screen a pixel value is the colour itself.
  XSetWindowBackground(display_, root, colour & 0xffffff);
  // Setting the background leaves the shown pixels alone; the clear repaints them with it.
  XClearWindow(display_, root);
  XSync(display_, False);
}

}  // namespace glancer::testing
