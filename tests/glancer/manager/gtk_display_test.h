// In-process tests of the preview windows: GTK runs in the test process on the fixture's screen,
// this thread runs the GTK main loop as the program's main thread does, and the temporary
// directory (the folder deletions are allowed in) is the test's own.
#pragma once

#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "display_test.h"

namespace glancer::testing {

class GtkDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // One test per process under ctest: the settings hold for the process's whole life.
    ::setenv("DISPLAY", display().c_str(), 1);
    ::setenv("TMPDIR", scratch_.Folder("tmp").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("LC_ALL", "C", 1);  // sizes and descriptions in one known form
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open " << display();
    tmp_ = std::filesystem::canonical(scratch_.path() / "tmp");
  }

  // Runs the main loop until `done` holds; a tick wakes the loop to look again, since changes on
  // the screen reach it as no event of its own.
  static bool RunMainLoopUntil(const std::function<bool()>& done) {
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kGenerousLimit;
    bool held = false;
    while (!(held = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return held;
  }

  ScratchDir scratch_;
  std::filesystem::path tmp_;
};

}  // namespace glancer::testing
