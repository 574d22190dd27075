/*
 * Routes the watermark's steps to functions that other areas install in one process-wide table
 * guarded by seamsMu. A wrapper copies its function out under the lock and calls the copy after
 * releasing it; with none installed it logs the missing step and returns, with an error or false
 * where a result is due. fetchJoinedSpaceByIds differs: with no function installed it sends the
 * platform request itself.
 */
#include "export/api_impl/conv/watermark/watermark_seams.h"

#include <mutex>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/platform_session.h"

namespace pc::api_impl::conv_watermark {
namespace {

std::mutex& seamsMu() {
  static auto* mu = new std::mutex();  // reached from watermark tasks that may run during process exit
  return *mu;
}

// Never destroyed, for the same reason as the mutex; callers must hold seamsMu while they use the
// reference.
WatermarkSeams& seamsState() {
  static auto* s = new WatermarkSeams();
  return *s;
}

// Returns a copy, so that a seam may run long, call other seams or be replaced meanwhile without
// holding or deadlocking on seamsMu.
template <class Fn>
Fn loadedSeam(Fn WatermarkSeams::* field) {
  std::lock_guard lock(seamsMu());
  return seamsState().*field;
}

void noteMissingStep(const CoreInstance& inst, std::string_view step) {
  inst.LogI("", kWatermarkModule, "watermark step not installed step=%v", step);
}

}  // namespace

namespace detail {
// Gives the header's install template access to the mutex and table, which are local to this file.
// The change runs with the lock held, so it must not call a seam or install another: std::mutex is
// not recursive.
void lockedInstall(const std::function<void(WatermarkSeams&)>& change) {
  std::lock_guard lock(seamsMu());
  change(seamsState());
}
}  // namespace detail

void resetWatermarkSeams() {
  std::lock_guard lock(seamsMu());
  // Calls that already copied their function out still finish with the old one.
  seamsState() = WatermarkSeams{};
}

void syncProvidersFromWatermark(const CoreInstancePtr& inst, int64_t pvdCfgVer) {
  if (!inst) return;
  if (auto fn = loadedSeam(&WatermarkSeams::syncProvidersFromWatermark)) return fn(inst, pvdCfgVer);
  noteMissingStep(*inst, "syncProvidersFromWatermark");
}

void syncConvFolderFromWatermark(const CoreInstancePtr& inst, int64_t convFolderVer) {
  if (!inst) return;
  if (auto fn = loadedSeam(&WatermarkSeams::syncConvFolderFromWatermark)) return fn(inst, convFolderVer);
  noteMissingStep(*inst, "syncConvFolderFromWatermark");
}

errs::Error refreshRoleMarkList(const ccontext::ContextPtr& ctx, const CoreInstancePtr& inst, const std::string& tId,
                                const std::string& nodeId, const std::string& spaceId) {
  if (auto fn = loadedSeam(&WatermarkSeams::refreshRoleMarkList)) return fn(ctx, inst, tId, nodeId, spaceId);
  if (inst) noteMissingStep(*inst, "refreshRoleMarkList");
  // An error rather than a quiet success: syncRoleMarkFromWatermark then returns before it records
  // the version.
  return errcode::New(errcode::kNotImplemented);
}

void rebuildSelectedSpaceShowMarkMapIfCurrent(CoreInstance& inst, const std::string& nodeId,
                                              const std::string& spaceId) {
  if (auto fn = loadedSeam(&WatermarkSeams::rebuildSelectedSpaceShowMarkMapIfCurrent))
    return fn(inst, nodeId, spaceId);
  noteMissingStep(inst, "rebuildSelectedSpaceShowMarkMapIfCurrent");
}

// The instance serves only the log line; the installed function takes no arguments.
void refreshLanguagePackageFromRemote(const CoreInstance& inst) {
  if (auto fn = loadedSeam(&WatermarkSeams::refreshLanguagePackageFromRemote)) return fn();
  noteMissingStep(inst, "refreshLanguagePackageFromRemote");
}

bool applyPulledJoinedMemberFace(CoreInstance& inst, const std::string& spaceId) {
  if (auto fn = loadedSeam(&WatermarkSeams::applyPulledJoinedMemberFace)) return fn(inst, spaceId);
  noteMissingStep(inst, "applyPulledJoinedMemberFace");
  // Counts as a face not applied, so applyJoinedSpaceWatermark goes on to ensureMainMemberSlot for
  // a changed UI space other than the main one.
  return false;
}

void ensureMainMemberSlot(CoreInstance& inst, const std::string& accessToken) {
  if (auto fn = loadedSeam(&WatermarkSeams::ensureMainMemberSlot)) return fn(inst, accessToken);
  noteMissingStep(inst, "ensureMainMemberSlot");
}

// Called after the merge and the version save, so a missing step here does not undo the pull.
void hydrateSpaceTranslateLangsFromJoinedList(CoreInstance& inst, const joined_space::Json& list) {
  if (auto fn = loadedSeam(&WatermarkSeams::hydrateSpaceTranslateLangsFromJoinedList)) return fn(inst, list);
  noteMissingStep(inst, "hydrateSpaceTranslateLangsFromJoinedList");
}

void hydrateSpaceTranslateLangsFromJoinedMain(CoreInstance& inst, const joined_space::Json& main) {
  if (auto fn = loadedSeam(&WatermarkSeams::hydrateSpaceTranslateLangsFromJoinedMain)) return fn(inst, main);
  noteMissingStep(inst, "hydrateSpaceTranslateLangsFromJoinedMain");
}

std::expected<std::string, errs::Error> fetchJoinedSpaceByIds(const CoreInstancePtr& inst,
                                                              const std::vector<std::string>& ids) {
  // An installed function is called even with a null instance; the null check below guards only
  // the platform request.
  if (auto fn = loadedSeam(&WatermarkSeams::fetchJoinedSpaceByIds)) return fn(inst, ids);
  if (!inst) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  const auto host = core_platform_host::hostOf(inst);
  return platform_session::doPlatformAuthWithRefresh(guard::instCtx(inst.get(), kJoinedSpaceWatermarkOp), host.get(), kJoinedSpaceWatermarkOp, "POST",
                                                     kJoinedSpaceByIdsPath, nlohmann::json{{"spaceIds", ids}});
}

}  // namespace pc::api_impl::conv_watermark
