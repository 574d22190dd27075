// The test variant of the core library: the real boundary with the scripted core active from load.
#include "scripted_core.h"

namespace {
[[maybe_unused]] const bool kActivated = [] {
  pc::testing::ActivateScriptedCore(std::make_shared<pc::testing::ScriptedCore>());
  return true;
}();
}  // namespace
