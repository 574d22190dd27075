// The custom folder settings of a space as the platform sends them (the whole snapshot with its
// version), and their one local copy per space in the account's store. There is no copy in memory:
// every reader loads the stored snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::conv_custom_folder {

// Member pin modes: follow the conversation, pinned inside the folder, unpinned inside the folder.
inline constexpr int32_t kPinFollow = 10;
inline constexpr int32_t kPinPinned = 11;
inline constexpr int32_t kPinUnpinned = 12;
// Any value other than 11 and 12 reads as 10.
int32_t normalizePinMode(int32_t mode);

struct convFolderConvDTO {
  std::string convId;
  int32_t convType = 0;
  int32_t isPinned = 0;
  PC_JSONX_FIELDS(convFolderConvDTO, PC_JX(convId), PC_JX(convType), PC_JX(isPinned))
};

struct convFolderDTO {
  std::string folderId;
  std::string name;
  bool enabled = false;
  int32_t sort = 0;
  std::vector<convFolderConvDTO> convs;
  PC_JSONX_FIELDS(convFolderDTO, PC_JX(folderId), PC_JX(name), PC_JX(enabled), PC_JX(sort), PC_JX(convs))
};

struct convFolderSnapshot {
  bool showBar = false;
  bool unreadEnabled = false;
  int64_t version = 0;
  std::vector<convFolderDTO> folders;
  PC_JSONX_FIELDS(convFolderSnapshot, PC_JX(showBar), PC_JX(unreadEnabled), PC_JX(version), PC_JX(folders))
};

// "<trimmed conversation id>:<type>": joins folder members with local conversations.
std::string convFolderMemberKey(std::string_view convId, int32_t convType);

// Empty input or "null": an empty snapshot. Every member's pin mode normalised.
std::expected<convFolderSnapshot, errs::Error> decodeConvFolderSnapshot(std::string_view bytes);

// Replaces the stored snapshot of the context's space in one transaction (pin modes normalised);
// the store's 1004 without an account database.
errs::Error replaceConvFolderSnapshot(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                      const convFolderSnapshot& snapshot);

// The stored snapshot of the context's space; empty without a database or a preferences row. Lists
// that cannot be read are empty.
convFolderSnapshot loadConvFolderSnapshot(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx);

struct StoredFolderPref {
  bool exists = false;
  int64_t version = 0;
};
// The stored preferences row's version (0 without a row).
StoredFolderPref loadConvFolderPrefVersion(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx);

}  // namespace pc::api_impl::conv_custom_folder
