// The program's start-up and the watcher that ends the process once no preview window is left.
#pragma once

#include <optional>
#include <string>

namespace glancer {

class AppDelegate {
 public:
  std::optional<std::string> filePath;  // none: nothing to show
  std::optional<std::string> fileName;
  bool removeWhenClose = true;
  bool beginPreview = false;  // set once the watcher runs, so that only one ever runs

  // Called from the main loop once it runs: hands the start-up task to a worker and returns.
  void applicationDidFinishLaunching();
  // The process is being ended from outside: logged only, nothing is deleted.
  void applicationWillTerminate();

 private:
  void startUp();
};

}  // namespace glancer
