#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "vylog/biz/biz.h"
#include "vylog/biz/line_queue.h"

namespace pc::biz {
namespace {

// Replaced whole on each change, so a reader's snapshot never changes under it.
std::shared_mutex g_meta_mu;
std::shared_ptr<const AppMeta>& Meta() {
  static auto* m = new std::shared_ptr<const AppMeta>();
  return *m;
}

// Mirrors "the meta's LogLevel is negative" for the level gate of every call, which takes no lock.
std::atomic<bool> g_lines_off{false};
std::atomic<uint64_t> g_generation{0};

// Under the write lock; the generation moves after the meta, so a reader that sees it move finds
// the new meta.
void Install(std::shared_ptr<const AppMeta> next) {
  g_lines_off.store(next && next->LogLevel < 0, std::memory_order_relaxed);
  Meta() = std::move(next);
  g_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace

uint64_t AppMetaGeneration() { return g_generation.load(std::memory_order_acquire); }

bool LinesOff() { return g_lines_off.load(std::memory_order_relaxed); }

void SetAppMeta(const AppMeta& meta) {
  auto next = std::make_shared<const AppMeta>(meta);
  std::unique_lock lock(g_meta_mu);
  Install(std::move(next));
}

void SetNetStatus(std::string status) {
  std::unique_lock lock(g_meta_mu);
  auto next = Meta() ? std::make_shared<AppMeta>(*Meta()) : std::make_shared<AppMeta>();
  next->NetStatus = std::move(status);
  Install(std::move(next));
}

std::shared_ptr<const AppMeta> AppMetaSnapshot() {
  std::shared_lock lock(g_meta_mu);
  return Meta();
}

std::optional<AppMeta> CurrentAppMeta() {
  auto meta = AppMetaSnapshot();
  if (!meta) return std::nullopt;
  return *meta;
}

void ClearAppMeta() {
  std::unique_lock lock(g_meta_mu);
  Install(nullptr);
}

}  // namespace pc::biz
