/*
 * Opens, raises and closes preview windows, keyed by path. Requests are queued to the GTK main
 * thread, where openOrRaise builds a window, records it in previews_ and files_, and connects its
 * destroy signal. A close by the user and one through close() both end in that signal, which calls
 * windowWillClose to read the item back from the window's child, delete or keep the file, and drop
 * the path. Both containers must change together: files_ keeps the opening order, previews_ finds
 * the window.
 */
#include "glancer/preview/preview_manager.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include "glancer/preview/command_line.h"
#include "glancer/preview/log_lines.h"
#include "glancer/preview/main_thread.h"
#include "glancer/preview/preview_view.h"
#include "glancer/preview/removal.h"

namespace glancer {

namespace {

constexpr int kContentWidth = 600;
constexpr int kContentHeight = 900;
// Each further window opens this far right of and below the latest one.
constexpr int kCascadeStep = 20;

void OnPreviewWindowDestroy(GtkWidget* window, gpointer manager) {
  static_cast<ZQPPreviewManager*>(manager)->windowWillClose(WindowNotification{GTK_WINDOW(window)});
}

// File names on Linux are plain bytes, while GTK titles must be UTF-8; invalid bytes become
// replacement characters here.
std::string ValidUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

}  // namespace

std::string WindowNotification::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(object));
  const char* title = object != nullptr ? gtk_window_get_title(object) : nullptr;
  return std::string("{name = WindowWillClose; object = <GtkWindow: ") + address + "; title = " +
         (title != nullptr ? title : "(null)") + ">}";
}

ZQPPreviewManager& ZQPPreviewManager::shareInstance() {
  // Never destroyed: the watcher may still ask it while the process ends.
  static ZQPPreviewManager* const instance = new ZQPPreviewManager();
  return *instance;
}

ZQPPreviewManager::ZQPPreviewManager() = default;

void ZQPPreviewManager::preview(const std::string& path, const std::optional<std::string>& name, bool removeWhenClose) {
  LogLine(lines::PreviewPath(path));
  // The lambda runs after this call may have returned, so path and name are captured by value.
  QueueOnMainThread([this, path, name, removeWhenClose] { openOrRaise(path, name, removeWhenClose); });
}

void ZQPPreviewManager::preview(const std::string& path, bool removeWhenClose) {
  preview(path, std::nullopt, removeWhenClose);
}

bool ZQPPreviewManager::isClosed() {
  std::promise<bool> answer;
  std::future<bool> closed = answer.get_future();
  // The promise is captured by reference, which relies on this frame staying blocked in get()
  // until the main thread has answered.
  QueueOnMainThread([this, &answer] { answer.set_value(previews_.empty()); });
  return closed.get();
}

void ZQPPreviewManager::close() {
  QueueOnMainThread([this] {
    // Each close ends in windowWillClose, which changes the map: close from a copy.
    std::vector<WindowRef> windows;
    // The extra reference keeps each window valid after windowWillClose erases the map's own.
    for (const auto& [path, window] : previews_) windows.emplace_back(GTK_WINDOW(g_object_ref(window.get())));
    for (const WindowRef& window : windows) gtk_window_close(window.get());
  });
}

GtkWindow* ZQPPreviewManager::windowFor(const std::string& path) const {
  const auto found = previews_.find(path);
  return found != previews_.end() ? found->second.get() : nullptr;
}

void ZQPPreviewManager::openOrRaise(const std::string& path, const std::optional<std::string>& name,
                                    bool removeWhenClose) {
  // The lookup compares path text as given, so "a.png" and "./a.png" count as two previews. For a
  // match, the new name and removal flag are dropped.
  if (GtkWindow* shown = windowFor(path)) {
    gtk_window_present(shown);
    return;
  }
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, kContentWidth, kContentHeight);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_deletable(window, TRUE);
  if (files_.empty()) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else {
    int x = 0;
    int y = 0;
    // With the latest window at (100, 80), the new one goes to (120, 100). This must come before
    // the push_back below, or back() would name the new window itself.
    if (GtkWindow* latest = windowFor(files_.back())) gtk_window_get_position(latest, &x, &y);
    gtk_window_move(window, x + kCascadeStep, y + kCascadeStep);
  }
  // GTK owns a toplevel window itself; this added reference is the manager's, released when the
  // map entry is erased.
  previews_.emplace(path, WindowRef(GTK_WINDOW(g_object_ref(window))));
  files_.push_back(path);
  g_signal_connect(window, "destroy", G_CALLBACK(OnPreviewWindowDestroy), this);

  GtkWidget* view = NewPreviewView(PreviewItem{path, removeWhenClose});
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  gtk_window_set_title(window, ValidUtf8(name.value_or(LastPathComponent(path))).c_str());
  gtk_window_present(window);
  // Content is loaded last, once the view sits in a titled, presented window.
  RefreshPreviewItem(view);
}

void ZQPPreviewManager::windowWillClose(const WindowNotification& notification) {
  LogLine(lines::WindowWillClose(notification.description()));
  // Handlers of "destroy" run before GTK tears down the window's children, so the view and its
  // item can still be read here.
  const PreviewItem* item = PreviewItemOf(gtk_bin_get_child(GTK_BIN(notification.object)));
  if (item == nullptr) return;
  const std::string path = item->filePath;
  if (item->removeWhenClosed) {
    const RemovalPolicy policy = RemovalPolicy::FromEnvironment();
    for (const std::string& folder : policy.ignoredFolders) LogLine(lines::IgnoredAllowedFolder(folder));
    const auto removed = RemovePreviewedPath(path, policy);
    LogLine(lines::Removed(path, removed ? lines::kRemoveSucceeded : std::string_view(removed.error())));
  } else {
    LogLine(lines::Kept(path));
  }
  // The entry goes only if it belongs to the closing window, so another window registered for the
  // same path would stay known.
  if (windowFor(path) == notification.object) {
    previews_.erase(path);
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
  }
}

}  // namespace glancer
