#include "export/api_impl/startup/snapshot/app_cfg_snapshot.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "export/api_impl/startup/snapshot/build_id.h"

namespace pc::api_impl::startup {
namespace {

struct SnapshotState {
  std::shared_mutex mu;
  AppCfgSnapshot value;
};

SnapshotState& State() {
  static auto* s = new SnapshotState();  // read by tasks that may outlive static destruction
  return *s;
}

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

AppCfgSnapshot ReadAppCfgSnapshot() {
  auto& s = State();
  std::shared_lock lock(s.mu);
  return s.value;
}

void WriteAppCfgSnapshot(AppCfgSnapshot snapshot) {
  auto& s = State();
  std::unique_lock lock(s.mu);
  s.value = std::move(snapshot);
}

std::string getProcessAppBuildNum() {
  auto& s = State();
  std::shared_lock lock(s.mu);
  return Trim(s.value.appBuildNum);
}

std::string GetFullSdkVersion() {
  std::string full(kBuildIdentifier);
  if (auto num = getProcessAppBuildNum(); !num.empty()) full += "-" + num;
  return full;
}

}  // namespace pc::api_impl::startup
