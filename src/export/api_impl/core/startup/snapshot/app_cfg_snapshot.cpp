/*
 * Keeps one process-wide copy of the host's configuration values behind a reader-writer lock and
 * derives the full version text from it. Writing replaces the whole record at once, so a reader
 * can't see fields from two different start-ups.
 */
#include "export/api_impl/core/startup/snapshot/app_cfg_snapshot.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "export/api_impl/core/startup/snapshot/build_id.h"

namespace pc::api_impl::startup {
namespace {

struct SnapshotState {
  std::shared_mutex mu;
  AppCfgSnapshot value;
};

SnapshotState& Snapshot() {
  static auto* s = new SnapshotState();  // read by tasks that may outlive static destruction
  return *s;
}

// For " 42\n" the first kept index is 1 and the last is 2, giving substr(1, 2), "42". Text of
// blanks only gives an empty string.
std::string TrimmedOf(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

AppCfgSnapshot ReadAppCfgSnapshot() {
  auto& s = Snapshot();
  std::shared_lock lock(s.mu);
  return s.value;
}

void WriteAppCfgSnapshot(AppCfgSnapshot snapshot) {
  auto& s = Snapshot();
  std::unique_lock lock(s.mu);
  s.value = std::move(snapshot);
}

std::string getProcessAppBuildNum() {
  auto& s = Snapshot();
  std::shared_lock lock(s.mu);
  return TrimmedOf(s.value.appBuildNum);
}

std::string GetFullSdkVersion() {
  std::string full(kBuildIdentifier);
  // The getter takes the lock itself, so this function must not hold it. Build number "42" appends
  // "-42"; a blank one adds no dash.
  if (auto num = getProcessAppBuildNum(); !num.empty()) full += "-" + num;
  return full;
}

}  // namespace pc::api_impl::startup
