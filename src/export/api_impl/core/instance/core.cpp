/*
 * Builds cores and implements the parts of Core that work directly on its instance: adopting the
 * host listener and writing log records. NewCore assembles the instance from the configuration and
 * wraps it in a Core. SetListener spreads a listener to the other cores through three hooks that
 * higher areas install, and does without any hook that is still null.
 */
#include "export/api_impl/core/instance/core.h"

#include <atomic>
#include <chrono>

#include "compat/platform/env.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core {
namespace {

// Atomic because a hook may be installed while another thread is in SetListener, which loads each
// pointer once before testing and calling it.
std::atomic<CoreSnapshotSource> g_snapshot{nullptr};
std::atomic<PendingSlotEventsFlusher> g_flusher{nullptr};
std::atomic<HeldInstanceEventsReleaser> g_heldReleaser{nullptr};

// The module of the boundary's records in an instance's log.
constexpr std::string_view kBoundaryModule = "pc_impl";

// Core pointer texts come from a process-wide counter rather than the object's address: a later
// core allocated at a freed address would otherwise revive a stale pointer held by the host.
std::string NextPtrText() {
  // The first core gets "0x10000", the next "0x10010"; fetch_add keeps the texts distinct when
  // cores are created on several threads.
  static std::atomic<uint64_t> next{0x10000};
  return vylog::Sprintf("0x%x", next.fetch_add(0x10));
}

}  // namespace

void SetCoreSnapshotSource(CoreSnapshotSource source) { g_snapshot.store(source); }
void SetPendingSlotEventsFlusher(PendingSlotEventsFlusher flusher) { g_flusher.store(flusher); }
void SetHeldInstanceEventsReleaser(HeldInstanceEventsReleaser releaser) { g_heldReleaser.store(releaser); }

Core::Core(CoreInstancePtr inst) : inst_(std::move(inst)), ptrText_(NextPtrText()) {}

void Core::SetListener(std::shared_ptr<api_intf::IntfListener> listener) {
  if (!inst_) return;
  inst_->adoptAppListener(listener);
  // Only a real listener is passed on to the other cores; a null one affects this core alone.
  if (listener) {
    const auto release = g_heldReleaser.load();
    // Comes after the adoption, so that the held events have a listener to go to.
    if (release) release(inst_);
    if (auto source = g_snapshot.load()) {
      for (const auto& other : source()) {
        // This core was already served above, and one without an instance has nothing to adopt
        // with.
        if (other.get() == this || !other->Inst()) continue;
        other->Inst()->adoptAppListener(listener);
        if (release) release(other->Inst());
      }
    }
  }
  if (auto flush = g_flusher.load()) flush();
}

void Core::RemoveListener() {
  if (inst_) inst_->adoptAppListener(nullptr);
}

std::string Core::CheckOpenMoreSync(const std::string&, const std::string&) { return "false"; }

// Returns false when there is no instance, meaning nothing was written.
bool Core::WriteInstanceLog(vylog::Level level, std::string_view operationId, std::string_view msg) const {
  if (!inst_) return false;
  switch (level) {
    case vylog::Level::Trace:
    case vylog::Level::Debug:
      // The message is passed as an argument, so a percent sign inside it is not read as a format.
      inst_->LogD(operationId, kBoundaryModule, "%s", msg);
      break;
    case vylog::Level::Info:
      inst_->LogI(operationId, kBoundaryModule, "%s", msg);
      break;
    case vylog::Level::Warn:
      inst_->LogW(operationId, kBoundaryModule, "%s", msg);
      break;
    default:
      inst_->LogE(operationId, kBoundaryModule, "%s", msg);
      break;
  }
  return true;
}

bool Core::WriteInstanceLogDeferred(vylog::Level level, std::string_view operationId,
                                    std::function<std::string()>& make) const {
  // On false `make` is untouched and the caller can still use it; after true it has been moved
  // from or already called.
  if (!inst_) return false;
  switch (level) {
    case vylog::Level::Trace:
    case vylog::Level::Debug:
      logWriteDeferred(inst_.get(), InstLogKind::D, operationId, kBoundaryModule, std::move(make));
      return true;
    case vylog::Level::Info:
      logWriteDeferred(inst_.get(), InstLogKind::I, operationId, kBoundaryModule, std::move(make));
      return true;
    case vylog::Level::Warn:
      logWriteDeferred(inst_.get(), InstLogKind::W, operationId, kBoundaryModule, std::move(make));
      return true;
    default:
      // Error lines carry the caller's stack, taken here.
      return WriteInstanceLog(level, operationId, make());
  }
}

void Core::inheritAppListenerFrom(const Core* from) {
  if (!inst_ || !from || !from->Inst()) return;
  // A source without a listener leaves the current one in place instead of clearing it.
  if (auto l = from->Inst()->Listener()) inst_->adoptAppListener(std::move(l));
}

std::string formatCoreInstanceID(uint64_t unixNanos) {
  // Keeps the low 32 bits, padded to eight digits: 0x123456789 gives "23456789" and 5 gives
  // "00000005". The value wraps about every 4.3 seconds, so the texts do not sort by creation
  // time.
  return vylog::Sprintf("%08x", static_cast<uint32_t>(unixNanos & 0xffffffffu));
}

std::string genCoreInstanceID() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return formatCoreInstanceID(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

CorePtr NewCore(CoreCfgPtr cfg) {
  const std::string account = cfg ? ccontext::TrimSpace(cfg->selectAccountId) : std::string();
  const std::string node = cfg ? ccontext::TrimSpace(cfg->selectNodeId) : std::string();
  std::string dbPath;
  // A blank or missing account leaves dbPath empty.
  if (!account.empty()) dbPath = platform::ResolveCoreDBPathForNode(platform::kAccountDirPrefix, node, account);

  auto userCtx = engine::NewUserContext();
  userCtx->InitResources();

  auto inst = std::make_shared<CoreInstance>(std::move(userCtx), genCoreInstanceID());
  inst->cfg = cfg;
  inst->dbPath = std::move(dbPath);
  inst->spaceId = "main";
  inst->connStatus = 3;
  inst->instanceListenerQueue = queue::MakeAsyncSerialQueue();

  // Runs last, on an instance whose other fields are already filled in; without a configuration it
  // gets an empty space id.
  inst->applySlotSpace(cfg ? cfg->selectSpaceId : std::string(), true);
  return std::make_shared<Core>(std::move(inst));
}

}  // namespace pc::api_impl::core
