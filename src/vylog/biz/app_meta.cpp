#include <mutex>
#include <shared_mutex>

#include "vylog/biz/biz.h"

namespace pc::biz {
namespace {

// Replaced whole on each change, so a reader's snapshot never changes under it.
std::shared_mutex g_meta_mu;
std::shared_ptr<const AppMeta>& Meta() {
  static auto* m = new std::shared_ptr<const AppMeta>();
  return *m;
}

}  // namespace

void SetAppMeta(const AppMeta& meta) {
  auto next = std::make_shared<const AppMeta>(meta);
  std::unique_lock lock(g_meta_mu);
  Meta() = std::move(next);
}

void SetNetStatus(std::string status) {
  std::unique_lock lock(g_meta_mu);
  auto next = Meta() ? std::make_shared<AppMeta>(*Meta()) : std::make_shared<AppMeta>();
  next->NetStatus = std::move(status);
  Meta() = std::move(next);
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
  Meta().reset();
}

}  // namespace pc::biz
