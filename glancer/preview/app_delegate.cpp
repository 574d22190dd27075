#include "glancer/preview/app_delegate.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "glancer/preview/log_lines.h"
#include "glancer/preview/preview_manager.h"

namespace glancer {

namespace {

constexpr auto kWatchInterval = std::chrono::microseconds(16000);

[[noreturn]] void WatchUntilNoWindowIsLeft() {
  for (;;) {
    if (ZQPPreviewManager::shareInstance().isClosed()) {
      LogLine(lines::kPreviewClosed);
      // At once: the main thread may be anywhere in its loop, so nothing is torn down. Every log
      // line went out with its own write, so nothing is left to flush.
      std::_Exit(0);
    }
    std::this_thread::sleep_for(kWatchInterval);
  }
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
  std::thread([this] { startUp(); }).detach();
}

void AppDelegate::applicationWillTerminate() { LogLine(lines::kWillTerminate); }

void AppDelegate::startUp() {
  if (!filePath) {
    LogLine(lines::kFilepathNull);
    return;
  }
  LogLine(lines::Received(*filePath));
  // The preview request is queued on the main thread before the watcher starts, and the watcher's
  // first check is queued behind it: it cannot see the map before the first window is in it.
  ZQPPreviewManager::shareInstance().preview(*filePath, fileName, removeWhenClose);
  if (!beginPreview) {
    beginPreview = true;
    std::thread(WatchUntilNoWindowIsLeft).detach();
  }
}

}  // namespace glancer
