/*
 * Keeps the installed functions in one process-wide table behind a mutex and forwards each call to
 * the function found there. A call copies the table under the lock and runs the function after the
 * lock is released, so a function that has just been replaced may still be running in a call that
 * began earlier.
 */
#include "export/api_impl/grp/conv/group_conv_seams.h"

#include <mutex>

namespace pc::api_impl::group_conv {
namespace {

// Never destroyed: engine threads still reach the seams while the process exits.
std::mutex& seamsMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
GroupConvSeams& seamsState() {
  static auto* seams = new GroupConvSeams;
  return *seams;
}
GroupConvSeams seamsSnapshot() {
  std::lock_guard lock(seamsMu());
  return seamsState();
}

}  // namespace

namespace detail {
// The edit runs with the mutex held, and that mutex is not recursive: an edit must not call the
// steps below or the reset, which take it again.
void setGroupConvSeams(const std::function<void(GroupConvSeams&)>& edit) {
  std::lock_guard lock(seamsMu());
  edit(seamsState());
}
}  // namespace detail

void resetGroupConvSeams() {
  std::lock_guard lock(seamsMu());
  seamsState() = GroupConvSeams{};
}

errs::Error ensureLocalOmbrixConversation(CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                          const std::string& convId) {
  if (auto fn = seamsSnapshot().ensureLocalOmbrixConversation) return fn(inst, ctx, convType, convId);
  return nullptr;
}

void triggerFolderConvSync(CoreInstance& inst, const std::string& operationId, const std::string& nodeId,
                           const std::string& folderId, int32_t reason) {
  if (auto fn = seamsSnapshot().triggerFolderConvSync) fn(inst, operationId, nodeId, folderId, reason);
}

std::optional<GroupRelationPayload> loadGroupRelationFromLocalConv(CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                                   const std::string& groupId) {
  if (auto fn = seamsSnapshot().loadGroupRelationFromLocalConv) return fn(inst, ctx, groupId);
  return std::nullopt;
}

std::optional<GroupRelationPayload> loadGroupRelationPayload(CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                                             const std::string& groupId, const nlohmann::json& holder) {
  // A holder whose relation is absent or does not decode falls through to the stored one, so a
  // damaged holder does not end the lookup.
  if (auto held = groupRelationFromHolder(holder)) return held;
  return loadGroupRelationFromLocalConv(inst, ctx, groupId);
}

}  // namespace pc::api_impl::group_conv
