/*
 * Serves the host's folder page calls: loading a page, and acting on one by entering, anchoring or
 * scrolling. Each call runs on its own task and works on the sync state shared by its node, space
 * and folder. A load answers with locally stored rows and may trigger a pull, whose rows are not
 * part of that answer. An action answers only with success or an error; its rows go out as list
 * change events. The report window in the state ties them together: a load sets it, an emitted
 * older page moves it down, and the scroll decision measures against it.
 */
#include "export/api_impl/conv/folder/folder_conv_list_page_load.h"

#include <array>
#include <exception>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_list_events.h"
#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/folder/conv_page_log.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/conv/folder/folder_page_seams.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/timer/clock.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_folder {
namespace {

constexpr int32_t kPageSize = 20;
// Two pages of kPageSize rows: the lead below the anchor at which a scroll needs no pull.
constexpr int64_t kTwoPages = 40;
// "enter" and "scroll_newer" have no branch of their own in applyFolderConvListPageAction and
// reach its last lines.
constexpr std::array<std::string_view, 4> kActions = {"enter", "anchor", "scroll_newer", "scroll_older"};

int64_t nowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(timer::DefaultClock()->WallNow().time_since_epoch())
      .count();
}

// Best effort: without a user context or with a blank login id nothing is recorded, and a failed
// write does not stop the action.
void recordPageAction(core::CoreInstance& inst, const std::string& nodeId, const std::string& folderId,
                      const std::string& action, const std::optional<vymodel::ConvUniqueModel>& conv) {
  const std::string userId = inst.userCtx ? text::Trimmed(inst.userCtx->LoginUserID()) : std::string();
  if (userId.empty()) return;
  convFolderPageState rec{nodeId, folderId, action, conv, nowUnixMs()};
  (void)kv::PutJSON(kv::kScopeConvFolderPage, folderPageStateKey(userId, nodeId, folderId), rec);
}

// Emits the older rows after the report window and moves the window to the last of them.
void emitOlderPage(core::CoreInstance& inst, std::string_view tId, const std::string& nodeId,
                   const std::string& folderId, const FolderSyncStatePtr& state, bool custom) {
  // The lock is held only for this read, not during the store read and the event. If the window is
  // at row 20, rows 21 to 40 go out and the window moves to row 40, where the next call continues.
  const std::string bottom = state->lastedReportOnLock();
  ListItems items = custom ? customFolderPage(inst, tId, nodeId, folderId, bottom, kPageSize)
                           : loadFolderOlderPageFromStore(inst, tId, nodeId, folderId, bottom, kPageSize);
  if (items.empty()) return;
  conv_events::emitFolderConvListChangedItems(inst, "", nodeId, folderId, items);
  const std::string last = folderItemUniqueId(items.back());
  std::lock_guard lock(state->mu);
  state->lastedReportUniqueId = last;
}

// An uninitialised state or a running pull counts as more, because `hasMore` is not settled in
// either case.
bool moreOnServer(const FolderSyncStatePtr& state) {
  std::lock_guard lock(state->mu);
  return state->inFlight || !state->initialized || state->hasMore;
}

// Runs `work` on a task of its own that keeps the caller's bound space, answering exactly once.
void goCall(std::string tId, api_intf::RltCallbackPtr cb,
            std::function<std::expected<nlohmann::ordered_json, errs::Error>()> work) {
  // Everything is moved into the task, since the calling function may return before the task runs.
  guard::goWithBoundSpace([tId = std::move(tId), cb = std::move(cb), work = std::move(work)] {
    std::expected<nlohmann::ordered_json, errs::Error> answer;
    // An exception has to become an error answer here; if it escaped, the callback would be left
    // without one.
    try {
      answer = work();
    } catch (const std::exception& e) {
      answer = std::unexpected(errs::New(e.what()));
    } catch (...) {
      answer = std::unexpected(errs::New("call failed"));
    }
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

}  // namespace

// Compares the rows below the anchor with those already reported. Say the chain has 100 rows and
// the anchor is row 10, so `after` is 90. With the window at row 60, 40 rows lie below it,
// `reported` is 50 and the scroll is skipped. With the window at row 30, `reported` is 20, but 90
// stored rows are enough for a local page. In a chain of 30 rows `after` is 20, so the server is
// asked if it may have more.
int decideFolderScrollOlder(core::CoreInstance& inst, std::string_view tId, const FolderSyncStatePtr& state,
                            std::string_view nodeId, std::string_view folderId, std::string_view anchorUniqueId) {
  if (!state) return kScrollNeedRemote;
  const bool more = moreOnServer(state);
  const std::string bottomId = state->lastedReportOnLock();
  const auto store = folderStoreOf(&inst);
  const auto ctx = guard::instCtx(&inst, tId);
  const auto anchor = findFolderRelationByUnique(store, ctx, folderId, anchorUniqueId);
  // Without a stored anchor nothing can be counted, so only the question of more rows on the
  // server decides. The lookup above accepts a null store, which is why the store is tested only
  // here.
  if (!store || !anchor) return more ? kScrollNeedRemote : kScrollLocalOnly;
  const std::string folder(folderId);
  const auto afterCount = store->CountFolderConvRelationsLaterThanOnLock(ctx, folder, *anchor);
  // A failed count is taken as 0, which leans towards asking the server.
  const int64_t after = afterCount ? *afterCount : 0;
  int64_t reported = 0;
  if (const auto bottom = findFolderRelationByUnique(store, ctx, folderId, bottomId);
      bottom && convItemOlderThan(folderRelationToGateItem(nodeId, *bottom), folderRelationToGateItem(nodeId, *anchor))) {
    const auto belowBottom = store->CountFolderConvRelationsLaterThanOnLock(ctx, folder, *bottom);
    reported = std::max<int64_t>(0, after - (belowBottom ? *belowBottom : 0));
  }
  if (reported >= kTwoPages) return kScrollSkip;
  if (after >= kTwoPages) return kScrollLocalOnly;
  return more ? kScrollNeedRemote : kScrollLocalOnly;
}

nlohmann::ordered_json folderConvListPageLoad(core::CoreInstance& inst, std::string_view tId,
                                              const folderConvListPageLoadParam& param) {
  const int32_t pageSize = param.limit > 0 ? param.limit : kPageSize;
  const std::string nodeId = inst.selectNodeId();
  const std::string folderId = normalizeFolder(param.folderId);
  const auto ctx = guard::instCtx(&inst, tId);
  conv_events::setActiveConvFolder(inst, nodeId, folderId);

  ListItems items;
  if (isCustomConvFolder(folderId)) {
    items = customFolderPage(inst, tId, nodeId, folderId, "", pageSize);
    const auto state = getFolderSyncStateOnLock(&inst, nodeId, folderId);
    alignFolderReportWindow(inst, state, items);
    logConvPage(&inst, tId, "load", nodeId, folderId, state,
                "localCount=%v triggerRemote=%v reason=skip hasStore=%v strategy=custom", items.size(), false, false);
  } else {
    const auto state = getFolderSyncStateOnLock(&inst, nodeId, folderId);
    bool hasStore = false;
    if (const auto store = folderStoreOf(&inst)) {
      auto has = store->HasFolderConvPageStoreOnLock(ctx, state->spaceId, folderId);
      // A failed check is treated like a missing page store: the list starts empty and the
      // watermark decides about a pull.
      hasStore = has && *has;
      if (hasStore) {
        if (auto entries = store->ListFolderConvRelationsOnLock(ctx, folderId, pageSize))
          items = hydrateFolderRelations(inst, ctx, tId, nodeId, *entries);
      }
    }
    // The memos item comes on top of the page size, so "all" with a limit of 20 can return 21
    // items.
    items = withSharedMemos(inst, &ctx, tId, nodeId, folderId, std::move(items));
    // Done before the pull is triggered, so the window already describes the page being returned.
    alignFolderReportWindow(inst, state, items);
    const FolderWatermark wm = folderWatermarkOnLock(inst, folderId);
    const bool remote = shouldLoadRemote(folderId, state.get(), wm.ready, wm.baseline);
    logConvPage(&inst, tId, "load", nodeId, folderId, state,
                "localCount=%v triggerRemote=%v reason=%v hasStore=%v waterReady=%v waterBaseline=%v", items.size(),
                remote, remote ? "load" : "skip", hasStore, wm.ready, wm.baseline);
    // The logged triggerRemote is the watermark decision alone; a blank space in the parameters
    // still holds the pull back.
    if (remote && !text::IsBlank(param.spaceId)) triggerFolderConvSync(inst, tId, nodeId, folderId, kPullReasonLoad);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& item : items) list.push_back(std::move(item));
  return nlohmann::ordered_json{{"nodeId", nodeId}, {"folderId", folderId}, {"convList", std::move(list)}};
}

errs::Error applyFolderConvListPageAction(core::CoreInstance* inst, std::string_view tId,
                                          const folderConvListPageActionParam* param) {
  if (!inst || !param) return errcode::NewArgs();
  const std::string action =
      text::Trimmed(!param->actionType.empty() ? std::string_view(param->actionType) : std::string_view(param->action));
  // A blank action is accepted and does nothing, whereas an unknown one is an argument error.
  if (action.empty()) return nullptr;
  const std::string nodeId = inst->selectNodeId();
  const std::string folderId = normalizeFolder(param->folderId);
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) return errcode::NewArgs();
  if (action != "enter" && !param->convUnique) return errcode::NewArgs();

  conv_events::setActiveConvFolder(*inst, nodeId, folderId);
  const auto state = getFolderSyncStateOnLock(inst, nodeId, folderId);
  const std::string anchorId =
      param->convUnique ? conv_item::buildConvUniqueID(param->convUnique->spaceId, param->convUnique->convType,
                                                       param->convUnique->convId)
                        : std::string();
  const std::string key = folderPageActionDedupKey(nodeId, folderId, action, anchorId);
  // The same action on the same anchor is not run twice in a row. While a pull is running, the
  // repeat is noted so that one more pull follows.
  if (state->sameActionDedupKeyOnLock(key)) {
    state->queueActionIfInFlightOnLock();
    return nullptr;
  }
  {
    std::lock_guard lock(state->mu);
    state->actionUniqueId = anchorId;
    // Stored before the work starts, so a repeat that arrives during it is recognised.
    state->lastActionDedupKey = key;
  }
  recordPageAction(*inst, nodeId, folderId, action, param->convUnique);

  const auto logStrategy = [&](std::string_view strategy) {
    logConvPage(inst, tId, "action", nodeId, folderId, state, "actionType=%v convUnique=%v strategy=%v", action,
                anchorId, strategy);
  };
  if (isCustomConvFolder(folderId)) {
    logStrategy("custom");
    if (action == "scroll_older") emitOlderPage(*inst, tId, nodeId, folderId, state, true);
    return nullptr;
  }
  if (folderId == kFolderUnread) {
    logStrategy("local-only");
    // Each accepted action on this folder, "enter" included, sends the next older local rows; no
    // pull is triggered.
    emitOlderPage(*inst, tId, nodeId, folderId, state, false);
    return nullptr;
  }
  if (action == "anchor") {
    logStrategy("need-remote");
    auto ctx = guard::instCtx(inst, tId);
    // Resends the top of the chain at once and leaves the window where it is; the pull then
    // follows whether or not there were local rows.
    ListItems items = withSharedMemos(*inst, &ctx, tId, nodeId, folderId,
                                      firstItemsOfFolderChain(*inst, tId, nodeId, folderId, kPageSize));
    if (!items.empty()) conv_events::emitFolderConvListChangedItems(*inst, "", nodeId, folderId, items);
    triggerFolderConvSync(*inst, tId, nodeId, folderId, kPullReasonAction);
    return nullptr;
  }
  if (action == "scroll_older") {
    // Must be decided before emitOlderPage, which moves the very window the decision measures.
    const int decision = decideFolderScrollOlder(*inst, tId, state, nodeId, folderId, anchorId);
    logStrategy(decision == kScrollSkip ? "skip" : decision == kScrollLocalOnly ? "local-only" : "need-remote");
    if (decision == kScrollSkip) return nullptr;
    // Local rows go out even when a pull is needed, so the host does not have to wait for the
    // server.
    emitOlderPage(*inst, tId, nodeId, folderId, state, false);
    if (decision == kScrollNeedRemote) triggerFolderConvSync(*inst, tId, nodeId, folderId, kPullReasonAction);
    return nullptr;
  }
  // Reached by "enter" and "scroll_newer": no rows are sent here, and a pull is triggered only if
  // the server may have more.
  const bool more = moreOnServer(state);
  logStrategy(more ? "need-remote" : "local-only");
  if (more) triggerFolderConvSync(*inst, tId, nodeId, folderId, kPullReasonAction);
  return nullptr;
}

void FolderConvListPageLoad(core::Core& c, const std::string& params, const std::string& tId,
                            api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "FolderConvListPageLoad", tId, cb)) return;
  auto inst = c.Inst();
  goCall(tId, cb, [inst, params, tId]() -> std::expected<nlohmann::ordered_json, errs::Error> {
    auto space = guard::bindCallSpace(params);
    auto decoded = export_api_impl_params::parseJSONParam<folderConvListPageLoadParam>(params);
    if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure("FolderConvListPageLoad", decoded.error()));
    return folderConvListPageLoad(*inst, tId, *decoded);
  });
}

void FolderConvListPageAction(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb) {
  if (!guard::guardCallback(&c, "FolderConvListPageAction", tId, cb)) return;
  auto inst = c.Inst();
  goCall(tId, cb, [inst, params, tId]() -> std::expected<nlohmann::ordered_json, errs::Error> {
    // Unlike the load, an action needs a space: a failed binding is returned before the parameters
    // are decoded.
    auto space = guard::bindRequiredCallSpace(params);
    if (!space) return std::unexpected(space.error());
    auto decoded = export_api_impl_params::parseJSONParam<folderConvListPageActionParam>(params);
    if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure("FolderConvListPageAction", decoded.error()));
    if (auto err = applyFolderConvListPageAction(inst.get(), tId, &*decoded)) return std::unexpected(err);
    // Also the answer for a blank action and a dropped repeat, so it does not mean that rows were
    // sent.
    return nlohmann::ordered_json{{"ok", true}};
  });
}

}  // namespace pc::api_impl::conv_folder
