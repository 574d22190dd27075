/*
 * Chooses where a boundary record goes. A core that also implements InstanceLog is asked first; if
 * there is no such core, or it declines by returning false, the record goes to the process log.
 * The immediate and the deferred form follow the same order, and the active variants first look up
 * the current core.
 */
#include "export/pc_impl/call_log.h"

#include "compat/logutil/sanitize.h"
#include "export/api_intf/instance_log.h"
#include "export/pc_impl/active_core.h"
#include "vylog/biz/biz.h"

namespace pc::pc_impl {
namespace {

// The process form of a boundary record: a business line without account, module empty.
void ProcessLog(vylog::Level level, std::string_view operationId, std::string_view msg) {
  // The message is passed as an argument to "%s", so percent signs inside it are not read as
  // format directives.
  switch (level) {
    case vylog::Level::Debug:
    case vylog::Level::Trace:
      return biz::ProcessDebug(operationId, "", "%s", msg);
    case vylog::Level::Info:
      return biz::ProcessInfo(operationId, "", "%s", msg);
    case vylog::Level::Warn:
      return biz::ProcessWarn(operationId, "", "%s", msg);
    default:
      return biz::ProcessError(operationId, "", "%s", msg);
  }
}

// Must group the levels as ProcessLog does: Trace counts as Debug, and anything not listed counts
// as Error. Otherwise the enabled test would judge a different level from the one written.
biz::BizLevel BizLevelOf(vylog::Level level) {
  switch (level) {
    case vylog::Level::Debug:
    case vylog::Level::Trace: return biz::BizLevel::Debug;
    case vylog::Level::Info: return biz::BizLevel::Info;
    case vylog::Level::Warn: return biz::BizLevel::Warn;
    default: return biz::BizLevel::Error;
  }
}

}  // namespace

bool pcLogEnabled(vylog::Level level) { return biz::Enabled(BizLevelOf(level)); }

void pcLogDeferred(vylog::Level level, std::string_view operationId, const api_intf::ICore* core,
                   std::function<std::string()> make) {
  const biz::BizLevel bizLevel = BizLevelOf(level);
  // Leaves before make runs, so a disabled level costs no formatting; an empty function would
  // throw when called.
  if (!make || !biz::Enabled(bizLevel)) return;
  // The cast yields null both for a null core and for one without an instance log, so neither
  // needs its own test.
  if (auto* instance = dynamic_cast<const api_intf::InstanceLog*>(core)) {
    // Passed without a move, because make is still needed below if the instance log declines.
    if (instance->WriteInstanceLogDeferred(level, operationId, make)) return;
  }
  // Errors are built and written on the calling thread, so their text does not wait for the log
  // worker.
  if (bizLevel == biz::BizLevel::Error) return ProcessLog(level, operationId, make());
  const auto form = biz::LineForm::Simple;
  biz::bizLogDeferred(static_cast<int>(bizLevel), form, nullptr, "0", operationId, "", std::move(make));
}

void pcLog(vylog::Level level, std::string_view operationId, const api_intf::ICore* core, std::string_view msg) {
  if (auto* instance = dynamic_cast<const api_intf::InstanceLog*>(core)) {
    if (instance->WriteInstanceLog(level, operationId, msg)) return;
  }
  ProcessLog(level, operationId, msg);
}

void pcLogActive(vylog::Level level, std::string_view operationId, std::string_view msg) {
  // The local copy shares ownership of the core, which keeps it alive until the record has been
  // handed over.
  auto active = GetActiveCore();
  pcLog(level, operationId, active.core.get(), msg);
}

std::string sanitizeLogPayload(std::string_view payload) { return logutil::SanitizePayload(payload); }

}  // namespace pc::pc_impl
