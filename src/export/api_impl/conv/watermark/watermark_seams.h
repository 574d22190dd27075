// What the sync watermark asks of areas built elsewhere: the provider list, the custom folder
// settings, the role-mark list and the show marks, the language package, the own member face and
// the translation languages of pulled spaces, and the joined-space pull request itself. Each owner
// installs its function when it is built; until then a stand-in logs that the step is missing and,
// where the step answers an error, answers 50101 so that nothing is recorded as applied.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_watermark {

using core::CoreInstance;
using core::CoreInstancePtr;

// The module of this area's log lines.
inline constexpr std::string_view kWatermarkModule = "sync_watermark";

struct WatermarkSeams {
  // Re-lists the object providers when the remote version is not the applied one.
  std::function<void(const CoreInstancePtr&, int64_t pvdCfgVer)> syncProvidersFromWatermark;
  // The custom folder settings of the space bound to the task, against the remote version.
  std::function<void(const CoreInstancePtr&, int64_t convFolderVer)> syncConvFolderFromWatermark;
  // Fetches and caches the role-mark list of (node, space).
  std::function<errs::Error(const ccontext::ContextPtr&, const CoreInstancePtr&, const std::string& tId,
                            const std::string& nodeId, const std::string& spaceId)>
      refreshRoleMarkList;
  std::function<void(CoreInstance&, const std::string& nodeId, const std::string& spaceId)>
      rebuildSelectedSpaceShowMarkMapIfCurrent;
  // Applies the language package kept with the stored remote configuration.
  std::function<void()> refreshLanguagePackageFromRemote;
  // The own member face and languages of the space from the stored joined-space list; whether
  // they were applied.
  std::function<bool(CoreInstance&, const std::string& spaceId)> applyPulledJoinedMemberFace;
  // Makes sure the stored joined-space list has a main entry for the signed-in account.
  std::function<void(CoreInstance&, const std::string& accessToken)> ensureMainMemberSlot;
  std::function<void(CoreInstance&, const joined_space::Json& list)> hydrateSpaceTranslateLangsFromJoinedList;
  std::function<void(CoreInstance&, const joined_space::Json& main)> hydrateSpaceTranslateLangsFromJoinedMain;
  // The joined-space records of the ids: the answer's data. Empty: the platform request.
  std::function<std::expected<std::string, errs::Error>(const CoreInstancePtr&, const std::vector<std::string>& ids)>
      fetchJoinedSpaceByIds;
};

// Installs one seam; an empty function restores its stand-in (or, for the pull, the request).
template <class Fn>
void installWatermarkSeam(Fn WatermarkSeams::* field, Fn fn);
// Restores every stand-in (tests).
void resetWatermarkSeams();

void syncProvidersFromWatermark(const CoreInstancePtr& inst, int64_t pvdCfgVer);
void syncConvFolderFromWatermark(const CoreInstancePtr& inst, int64_t convFolderVer);
errs::Error refreshRoleMarkList(const ccontext::ContextPtr& ctx, const CoreInstancePtr& inst, const std::string& tId,
                                const std::string& nodeId, const std::string& spaceId);
void rebuildSelectedSpaceShowMarkMapIfCurrent(CoreInstance& inst, const std::string& nodeId,
                                              const std::string& spaceId);
void refreshLanguagePackageFromRemote(const CoreInstance& inst);
bool applyPulledJoinedMemberFace(CoreInstance& inst, const std::string& spaceId);
void ensureMainMemberSlot(CoreInstance& inst, const std::string& accessToken);
void hydrateSpaceTranslateLangsFromJoinedList(CoreInstance& inst, const joined_space::Json& list);
void hydrateSpaceTranslateLangsFromJoinedMain(CoreInstance& inst, const joined_space::Json& main);

// The joined-space records of the ids through the installed request, else POST
// {"spaceIds": [...]} to "/platform/node/joined_space/by_ids" with the operation identifier
// "joined_space_watermark"; the answer's data.
inline constexpr std::string_view kJoinedSpaceByIdsPath = "/platform/node/joined_space/by_ids";
inline constexpr std::string_view kJoinedSpaceWatermarkOp = "joined_space_watermark";
std::expected<std::string, errs::Error> fetchJoinedSpaceByIds(const CoreInstancePtr& inst,
                                                              const std::vector<std::string>& ids);

namespace detail {
void lockedInstall(const std::function<void(WatermarkSeams&)>& change);
}  // namespace detail

template <class Fn>
void installWatermarkSeam(Fn WatermarkSeams::* field, Fn fn) {
  detail::lockedInstall([&](WatermarkSeams& s) { s.*field = std::move(fn); });
}

}  // namespace pc::api_impl::conv_watermark
