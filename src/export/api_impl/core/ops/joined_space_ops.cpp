/*
 * Answers the joined-space list from stored data, or refreshes it, for the node and account that
 * joinedSpaceSlotOf reads from the instance. The cached answer joins the main space id, the
 * snapshot and the unread counts; a refresh runs as a task and ends in the callback. The unread
 * source and the refresh hook are process-wide pointers that may be null, and calls go on without
 * them.
 */
#include "export/api_impl/core/ops/joined_space_ops.h"

#include <atomic>

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/space/joined/joined_list.h"
#include "export/api_impl/space/store/main_space.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::core_ops {
namespace {

std::atomic<JoinedSpaceUnreadSource> g_unread{nullptr};
std::atomic<JoinedSpaceRefreshedHook> g_refreshed{nullptr};

}  // namespace

void SetJoinedSpaceUnreadSource(JoinedSpaceUnreadSource source) { g_unread.store(source); }
void SetJoinedSpaceRefreshedHook(JoinedSpaceRefreshedHook hook) { g_refreshed.store(hook); }

JoinedSlot joinedSpaceSlotOf(const core::CoreInstance* inst) {
  if (inst == nullptr) return {};
  JoinedSlot slot{inst->selectNodeId(), ccontext::TrimSpace(listener::accountIDForRouting(inst))};
  // A routing account made only of blanks is empty after trimming and falls back as well.
  if (slot.accountId.empty()) slot.accountId = inst->selectAccountId();
  return slot;
}

std::string GetJoinedSpaceCache(const core::Core* c, const std::string&, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  const core::CoreInstance* inst = core::InstOf(c);
  const JoinedSlot slot = joinedSpaceSlotOf(inst);
  std::map<std::string, int32_t> unread;
  // Loaded once, so a concurrent reset cannot clear the pointer between test and call. With half a
  // slot the source is not asked and the counts stay empty.
  if (auto source = g_unread.load(); source && inst && !slot.nodeId.empty() && !slot.accountId.empty()) {
    unread = source(*inst, slot);
  }
  joined_space::Json answer = joined_space::joinedSpaceCacheAnswer(
      space_store::loadMainSpaceId(slot.nodeId, slot.accountId),
      joined_space::loadJoinedSpaceSnapshot(slot.nodeId, slot.accountId), unread);
  // Invalid UTF-8 in stored text is replaced; the default handler would throw.
  return answer.dump(-1, ' ', false, joined_space::Json::error_handler_t::replace);
}

void NodeJoinedSpaceList(const core::Core* c, const std::string& params, const std::string& tId,
                         const api_intf::RltCallbackPtr& cb) {
  if (!guard::guardCallback(c, "NodeJoinedSpaceList", tId, cb)) return;
  // Taken here so that the task does not touch `c`, which need not outlive this call.
  core::CoreInstancePtr inst = c->Inst();
  auto host = core_platform_host::hostOfCore(c);
  guard::goWithBoundSpace([inst, host, params, tId, cb] {
    // Named so that it lives until the task ends; an unnamed result would be destroyed at once.
    auto binding = guard::bindCallSpace(params);
    // Read when the task runs, so a selection changed since the call is the one refreshed.
    const JoinedSlot slot = joinedSpaceSlotOf(inst.get());
    auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), tId);
    auto decoded = joined_space::refreshJoinedSpaceList(ctx, host.get(), tId, slot.nodeId, slot.accountId);
    if (!decoded) {
      api_model::DealRltCallback(tId, cb, decoded.error());
      return;
    }
    // The hook runs before the host gets its answer, and not at all after a failed refresh.
    if (inst) {
      if (auto hook = g_refreshed.load()) hook(inst, *decoded, tId);
    }
    api_model::DealRltCallback(tId, cb, *decoded, nullptr);
  });
}

}  // namespace pc::api_impl::core_ops
