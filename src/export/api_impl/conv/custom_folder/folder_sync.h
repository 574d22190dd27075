// How the stored custom folder snapshot follows the server: the host's writes (each answered with
// the whole new snapshot), a fetch when the sync watermark shows another version, and the
// platform's change notices; and the host event that tells the tabs to reload.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/custom_folder/folder_snapshot.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_custom_folder {

inline constexpr std::string_view kFolderModule = "conv_folder";
inline constexpr std::string_view kConvFolderGetPath = "/platform/space/convFolder/get";
inline constexpr std::string_view kWatermarkOperation = "conv_folder_watermark";
inline constexpr std::string_view kNotifyOperation = "conv_folder_notify";

// "OnConvFolderListReset" {"nodeId", "spaceId": the interface space}, then a folder unread report.
void emitConvFolderListReset(core::CoreInstance& inst, std::string_view operationId);

// POSTs the body, stores the answered snapshot, records its version for the current space (never
// lowering it) and tells the host. The snapshot, or the first error.
std::expected<convFolderSnapshot, errs::Error> writeConvFolder(core::CoreInstance& inst,
                                                               const ccontext::ContextPtr& ctx,
                                                               std::string_view operationId, std::string_view path,
                                                               const nlohmann::json& body);

// Fetches and stores the space's snapshot and tells the host; false (logged) on any failure.
bool fetchAndStoreConvFolder(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, std::string_view operationId,
                             std::string_view spaceId);

enum class WatermarkAction { kSkip, kFetch, kReset, kDefaults };
std::string_view watermarkActionName(WatermarkAction action);
struct WatermarkInputs {
  int64_t recorded = 0;  // the version recorded in the watermark record
  bool prefExists = false;
  int64_t prefVersion = 0;  // of the stored preferences row
  int64_t remote = 0;
};
// The decision for a remote folder version against what is recorded and stored.
WatermarkAction decideConvFolderWatermark(const WatermarkInputs& in);

// The watermark's folder version of the current space: skip, fetch, or store the empty settings.
void syncConvFolderFromWatermark(const core::CoreInstancePtr& inst, int64_t remoteVersion);

// A "conv_folder_changed" notice: its payload is the whole snapshot, stored when newer than the
// stored one; the host is told only for the interface space.
void applyConvFolderNotify(core::CoreInstance& inst, std::string_view spaceId, const nlohmann::json& payload);

}  // namespace pc::api_impl::conv_custom_folder
