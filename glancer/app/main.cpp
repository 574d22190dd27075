// glancer <path> [<title> [<remove>]]: shows one file in a window and, unless told otherwise,
// deletes it when the window closes. The process ends with status 0 once no window is left.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "glancer/preview/app_delegate.h"
#include "glancer/preview/command_line.h"
#include "glancer/preview/log_lines.h"

namespace {

gboolean FinishLaunching(gpointer delegate) {
  static_cast<glancer::AppDelegate*>(delegate)->applicationDidFinishLaunching();
  return G_SOURCE_REMOVE;
}

gboolean Terminate(gpointer delegate) {
  static_cast<glancer::AppDelegate*>(delegate)->applicationWillTerminate();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // Lives as long as the process: the start-up task and the watcher reach it from their threads.
  auto* delegate = new glancer::AppDelegate();
  const glancer::CommandLine line = glancer::ParseCommandLine(argc, argv);
  if (line.filePath) {
    glancer::LogLine(glancer::lines::Start(*line.filePath, line.fileName, line.removeWhenClose));
    delegate->filePath = line.filePath;
    delegate->fileName = line.fileName;
    delegate->removeWhenClose = line.removeWhenClose;
  }
  // GTK is not given the arguments: every one of them is the host's, none an option of GTK's.
  if (!gtk_init_check(nullptr, nullptr)) {
    glancer::LogLine("glancer: cannot open the display");
    return 1;
  }
  g_unix_signal_add(SIGTERM, Terminate, delegate);
  g_unix_signal_add(SIGINT, Terminate, delegate);
  g_idle_add(FinishLaunching, delegate);
  gtk_main();
  return 0;
}
