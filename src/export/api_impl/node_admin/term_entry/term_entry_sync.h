// Bringing a space's stored term entries up to the server's version. Both triggers (the account's
// sync watermark and the platform notice) end here. Syncs of one space run one at a time: a
// trigger that arrives during a run makes one more run afterwards with the newest version asked,
// so an older answer can never land after a newer one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/node_admin/term_entry/term_entry_records.h"

namespace pc::api_impl::term_entry {

// -1: clear what is stored; above 0 and unlike the stored version (lower too): pull; otherwise
// nothing. Nothing without an instance, a space or a database. Runs on the calling task.
void syncTermEntryFromWatermark(const core::CoreInstancePtr& inst, const std::string& spaceId, int64_t version);

// One sync, without the per-space queue (tests drive the steps through it).
void syncTermEntryOnce(const core::CoreInstancePtr& inst, const std::string& spaceId, int64_t version);
void pullTermEntrySync(const core::CoreInstancePtr& inst, const std::string& spaceId);
void applyTermEntrySnapshot(const core::CoreInstancePtr& inst, const std::string& askedSpaceId,
                            const termEntrySyncBody& answer);
void clearTermEntryIfPresent(const core::CoreInstancePtr& inst, const std::string& spaceId);

// The platform notice link: kind "account", action "term_entry_changed" (always taken).
bool tryHandleTermEntryChangedNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                     std::string_view spaceId, std::string_view groupId,
                                     std::string_view operatorAccountId, const nlohmann::json& payload);

}  // namespace pc::api_impl::term_entry
