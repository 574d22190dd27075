#include "pkg/screenshot/x11/x11_layer.h"

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/screenshot/errors.h"
#include "pkg/screenshot/serial_worker.h"

namespace pc::screenshot {
namespace {

constexpr const char* kXlibFile = "libX11.so.6";
constexpr const char* kXrandrFile = "libXrandr.so.2";

// The few functions the layer calls, resolved from the loaded libraries.
struct XApi {
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XGetImage) getImage = nullptr;
  decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  decltype(&XRRQueryExtension) rrQueryExtension = nullptr;
  decltype(&XRRQueryVersion) rrQueryVersion = nullptr;
  decltype(&XRRGetMonitors) rrGetMonitors = nullptr;
  decltype(&XRRFreeMonitors) rrFreeMonitors = nullptr;
  decltype(&XRRGetScreenResourcesCurrent) rrGetScreenResourcesCurrent = nullptr;
  decltype(&XRRFreeScreenResources) rrFreeScreenResources = nullptr;
  decltype(&XRRGetOutputInfo) rrGetOutputInfo = nullptr;
  decltype(&XRRFreeOutputInfo) rrFreeOutputInfo = nullptr;
  decltype(&XRRGetCrtcInfo) rrGetCrtcInfo = nullptr;
  decltype(&XRRFreeCrtcInfo) rrFreeCrtcInfo = nullptr;
};

template <class Fn>
bool Resolve(void* library, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(::dlsym(library, name));
  return *out != nullptr;
}

std::optional<XApi> LoadApi(const LibraryOpener& open) {
  void* xlib = open(kXlibFile);
  void* xrandr = xlib ? open(kXrandrFile) : nullptr;
  if (!xlib || !xrandr) return std::nullopt;  // what did load stays loaded: a handle is never closed
  XApi api;
  const bool all = Resolve(xlib, "XOpenDisplay", &api.openDisplay) &&
                   Resolve(xlib, "XCloseDisplay", &api.closeDisplay) && Resolve(xlib, "XGetImage", &api.getImage) &&
                   Resolve(xlib, "XSetErrorHandler", &api.setErrorHandler) &&
                   Resolve(xrandr, "XRRQueryExtension", &api.rrQueryExtension) &&
                   Resolve(xrandr, "XRRQueryVersion", &api.rrQueryVersion) &&
                   Resolve(xrandr, "XRRGetMonitors", &api.rrGetMonitors) &&
                   Resolve(xrandr, "XRRFreeMonitors", &api.rrFreeMonitors) &&
                   Resolve(xrandr, "XRRGetScreenResourcesCurrent", &api.rrGetScreenResourcesCurrent) &&
                   Resolve(xrandr, "XRRFreeScreenResources", &api.rrFreeScreenResources) &&
                   Resolve(xrandr, "XRRGetOutputInfo", &api.rrGetOutputInfo) &&
                   Resolve(xrandr, "XRRFreeOutputInfo", &api.rrFreeOutputInfo) &&
                   Resolve(xrandr, "XRRGetCrtcInfo", &api.rrGetCrtcInfo) &&
                   Resolve(xrandr, "XRRFreeCrtcInfo", &api.rrFreeCrtcInfo);
  if (!all) return std::nullopt;
  return api;
}

// Xlib's default error handler ends the process. Errors on the layer's own connections (a
// rectangle that left the screen between listing and reading) are ignored; any other connection's
// go to the handler that was there before.
std::mutex& OwnDisplaysMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
std::vector<Display*>& OwnDisplays() {
  static auto* displays = new std::vector<Display*>();
  return *displays;
}
XErrorHandler previousErrorHandler = nullptr;

int IgnoreOwnErrors(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(OwnDisplaysMutex());
    if (std::ranges::find(OwnDisplays(), display) != OwnDisplays().end()) return 0;
    previous = previousErrorHandler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void InstallErrorHandlerOnce(const XApi& api) {
  static std::once_flag once;
  std::call_once(once, [&] {
    XErrorHandler previous = api.setErrorHandler(IgnoreOwnErrors);
    std::lock_guard lock(OwnDisplaysMutex());
    previousErrorHandler = previous;
  });
}

// Every X call of the process's screen calls runs on this one thread, one request at a time:
// Xlib is not initialised for threads, and Xext keeps a process-wide list of displays that two
// threads would corrupt. Never destroyed: a request stuck on a frozen server may outlive any caller.
SerialWorker& XThread() {
  static auto* worker = new SerialWorker("pc-x11");
  return *worker;
}

// The display the caller meant, read when the call is made: a request that waits for the X thread
// must not pick up a later change.
std::string DisplayName() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr ? std::string(name) : std::string();
}

// One connection for the length of one request, known to the error handler while open.
class Connection {
 public:
  Connection(const XApi& api, const std::string& name) : api_(api) {
    InstallErrorHandlerOnce(api_);
    display_ = api_.openDisplay(name.c_str());
    if (display_ == nullptr) return;
    std::lock_guard lock(OwnDisplaysMutex());
    OwnDisplays().push_back(display_);
  }
  ~Connection() {
    if (display_ == nullptr) return;
    {
      std::lock_guard lock(OwnDisplaysMutex());
      std::erase(OwnDisplays(), display_);
    }
    api_.closeDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }

 private:
  const XApi& api_;
  Display* display_ = nullptr;
};

double RotationDegrees(Rotation rotation) {
  switch (rotation & 0xf) {
    case RR_Rotate_90: return 90;
    case RR_Rotate_180: return 180;
    case RR_Rotate_270: return 270;
    default: return 0;
  }
}

// The rotation of the CRTC showing the monitor's first output; 0 when it has none.
double MonitorRotation(const XApi& api, Display* display, XRRScreenResources* resources,
                       const XRRMonitorInfo& monitor) {
  if (resources == nullptr || monitor.noutput < 1 || monitor.outputs == nullptr) return 0;
  XRROutputInfo* output = api.rrGetOutputInfo(display, resources, monitor.outputs[0]);
  if (output == nullptr) return 0;
  double degrees = 0;
  if (output->crtc != 0) {
    if (XRRCrtcInfo* crtc = api.rrGetCrtcInfo(display, resources, output->crtc)) {
      degrees = RotationDegrees(crtc->rotation);
      api.rrFreeCrtcInfo(crtc);
    }
  }
  api.rrFreeOutputInfo(output);
  return degrees;
}

std::vector<DisplayInfo> ReadMonitors(const XApi& api, Display* display) {
  const Window root = DefaultRootWindow(display);
  std::vector<DisplayInfo> out;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // Monitors came with RandR 1.5.
  if (api.rrQueryExtension(display, &eventBase, &errorBase) && api.rrQueryVersion(display, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* monitors = api.rrGetMonitors(display, root, True, &count);
    XRRScreenResources* resources = count > 0 ? api.rrGetScreenResourcesCurrent(display, root) : nullptr;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      if (m.width <= 0 || m.height <= 0) continue;
      DisplayInfo info;
      info.id = static_cast<uint32_t>(i + 1);
      info.x = m.x;
      info.y = m.y;
      info.width = static_cast<uint32_t>(m.width);
      info.height = static_cast<uint32_t>(m.height);
      info.rotation = MonitorRotation(api, display, resources, m);
      info.isPrimary = m.primary != 0;
      out.push_back(info);
    }
    if (resources != nullptr) api.rrFreeScreenResources(resources);
    if (monitors != nullptr) api.rrFreeMonitors(monitors);
  }
  if (out.empty()) {
    const Screen* screen = DefaultScreenOfDisplay(display);
    DisplayInfo whole;
    whole.id = 1;
    whole.width = static_cast<uint32_t>(std::max(screen->width, 0));
    whole.height = static_cast<uint32_t>(std::max(screen->height, 0));
    whole.isPrimary = true;
    out.push_back(whole);
  }
  // A server without a primary output shows its first monitor as the main one.
  if (std::ranges::none_of(out, &DisplayInfo::isPrimary)) out.front().isPrimary = true;
  return out;
}

// 8 bits of the channel under `mask`.
uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  const unsigned long max = (1UL << bits) - 1;
  return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// The image as BGRA rows. The common true-colour layout (32 bits, blue first in memory) is handed
// on as it is, its pad byte made opaque on a 24-bit visual; any other layout is converted pixel by
// pixel through the image's masks.
BgraFrame FrameOf(XImage* image) {
  // Released wherever the frame's last holder lets go, off the X thread too: destroying an image
  // only frees its memory and touches no connection.
  std::shared_ptr<XImage> owned(image, [](XImage* i) { XDestroyImage(i); });
  BgraFrame frame;
  frame.width = image->width;
  frame.height = image->height;
  const bool blueFirst = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                         image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
  if (blueFirst && image->data != nullptr && image->bytes_per_line >= image->width * 4) {
    auto* data = reinterpret_cast<uint8_t*>(image->data);
    if (image->depth == 24) {
      for (int y = 0; y < image->height; ++y) {
        uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) row[x * 4 + 3] = 0xff;
      }
    }
    frame.bytesPerRow = image->bytes_per_line;
    frame.bytes = {data, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height)};
    frame.owner = owned;
    return frame;
  }
  auto converted = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(image->width) *
                                                          static_cast<size_t>(image->height) * 4);
  uint8_t* out = converted->data();
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x, out += 4) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out[0] = Channel(pixel, image->blue_mask);
      out[1] = Channel(pixel, image->green_mask);
      out[2] = Channel(pixel, image->red_mask);
      out[3] = 0xff;
    }
  }
  frame.bytesPerRow = static_cast<int64_t>(image->width) * 4;
  frame.bytes = *converted;
  frame.owner = converted;
  return frame;
}

std::expected<BgraFrame, errs::Error> CaptureNow(const XApi& api, const std::string& displayName, uint32_t displayId) {
  Connection connection(api, displayName);
  Display* display = connection.get();
  if (display == nullptr) return std::unexpected(ErrEmptyImage());
  const auto displays = ReadMonitors(api, display);
  const auto found = std::ranges::find(displays, displayId, &DisplayInfo::id);
  if (found == displays.end()) return std::unexpected(ErrEmptyImage());
  // Only the part on the screen can be read; a rectangle that left it reads as nothing.
  const Screen* screen = DefaultScreenOfDisplay(display);
  const int64_t left = std::max<int64_t>(found->x, 0);
  const int64_t top = std::max<int64_t>(found->y, 0);
  const int64_t right = std::min<int64_t>(int64_t{found->x} + found->width, screen->width);
  const int64_t bottom = std::min<int64_t>(int64_t{found->y} + found->height, screen->height);
  if (right <= left || bottom <= top) return std::unexpected(ErrEmptyImage());
  XImage* image = api.getImage(display, DefaultRootWindow(display), static_cast<int>(left), static_cast<int>(top),
                               static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), AllPlanes,
                               ZPixmap);
  if (image == nullptr) return std::unexpected(ErrEmptyImage());
  return FrameOf(image);
}

bool DenySwitchSet() {
  const char* value = std::getenv(kDenyCaptureEnv);
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

class X11Layer final : public CaptureLayer {
 public:
  explicit X11Layer(X11Options options) : options_(std::move(options)) {
    if (!options_.openLibrary) {
      options_.openLibrary = [](const char* file) { return ::dlopen(file, RTLD_NOW | RTLD_LOCAL); };
    }
  }

  std::expected<bool, errs::Error> Preflight(timer::TimePoint answerBy) override {
    const XApi* api = Api();
    if (api == nullptr) return std::unexpected(ErrUnsupportedPlatform());
    if (options_.honourDenySwitch && DenySwitchSet()) return false;
    const std::string name = DisplayName();
    if (name.empty()) return std::unexpected(ErrUnsupportedPlatform());
    // A request may outlive this layer: each takes its own copy of the function table.
    return XThread().Run<bool>(
        [table = *api, name]() -> std::expected<bool, errs::Error> {
          if (Connection(table, name).get() == nullptr) return std::unexpected(ErrUnsupportedPlatform());
          return true;
        },
        answerBy);
  }

  std::expected<std::vector<DisplayInfo>, errs::Error> Displays(timer::TimePoint answerBy) override {
    const XApi* api = Api();
    if (api == nullptr) return std::unexpected(ErrUnsupportedPlatform());
    const std::string name = DisplayName();
    if (name.empty()) return std::unexpected(ErrUnsupportedPlatform());
    return XThread().Run<std::vector<DisplayInfo>>(
        [table = *api, name]() -> std::expected<std::vector<DisplayInfo>, errs::Error> {
          Connection connection(table, name);
          if (connection.get() == nullptr) return std::unexpected(ErrUnsupportedPlatform());
          return ReadMonitors(table, connection.get());
        },
        answerBy);
  }

  std::expected<BgraFrame, errs::Error> Capture(uint32_t displayId, timer::TimePoint answerBy) override {
    const XApi* api = Api();
    if (api == nullptr) return std::unexpected(ErrUnsupportedPlatform());
    const std::string name = DisplayName();
    if (name.empty()) return std::unexpected(ErrEmptyImage());
    return XThread().Run<BgraFrame>([table = *api, name, displayId] { return CaptureNow(table, name, displayId); },
                                    answerBy);
  }

 private:
  // The resolved functions, or null when the libraries could not be loaded (decided once).
  const XApi* Api() {
    std::call_once(loaded_, [this] { api_ = LoadApi(options_.openLibrary); });
    return api_ ? &*api_ : nullptr;
  }

  X11Options options_;
  std::once_flag loaded_;
  std::optional<XApi> api_;
};

}  // namespace

std::unique_ptr<CaptureLayer> NewX11Layer(X11Options options) { return std::make_unique<X11Layer>(std::move(options)); }

}  // namespace pc::screenshot
