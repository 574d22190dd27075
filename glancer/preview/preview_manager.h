// The single owner of the preview windows. Its maps are confined to the GTK main thread: every
// public operation that changes or reads them from another thread goes through the main loop.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glancer {

// What a closing preview window hands to its manager.
struct WindowNotification {
  GtkWindow* object = nullptr;

  std::string description() const;
};

class ZQPPreviewManager {
 public:
  // The one manager of the process, made on first use from any thread.
  static ZQPPreviewManager& shareInstance();

  ZQPPreviewManager(const ZQPPreviewManager&) = delete;
  ZQPPreviewManager& operator=(const ZQPPreviewManager&) = delete;

  // Logs the request on the calling thread and returns; the main thread then opens a window for
  // `path`, or raises the one already showing it and changes nothing else.
  void preview(const std::string& path, const std::optional<std::string>& name, bool removeWhenClose);
  void preview(const std::string& path, bool removeWhenClose);
  // True when no preview window is left. The caller waits while the main thread reads the count,
  // so this must never be called on the main thread.
  bool isClosed();
  // Asks every preview window to close; each then goes through the close handling.
  void close();
  // The close handling: the file is deleted or kept as its item says, then the path leaves
  // `previews` and `files`.
  void windowWillClose(const WindowNotification& notification);

  // Main thread only. Paths in the order their windows opened, the latest last.
  const std::vector<std::string>& files() const { return files_; }
  // Main thread only. The window showing `path`, or null.
  GtkWindow* windowFor(const std::string& path) const;

 private:
  struct Unref {
    void operator()(GtkWindow* window) const { g_object_unref(window); }
  };
  using WindowRef = std::unique_ptr<GtkWindow, Unref>;

  ZQPPreviewManager();

  void openOrRaise(const std::string& path, const std::optional<std::string>& name, bool removeWhenClose);

  std::map<std::string, WindowRef> previews_;
  std::vector<std::string> files_;
};

}  // namespace glancer
