/*
 * Runs the host's three local searches as tasks and answers each through its callback. A shared
 * runner checks the call, keeps the core alive, enters the call's space and decodes the
 * parameters; the body passed to it then does the search and gives the answer itself. Name
 * searches go over the conversation list, message searches go to the engine, and Install hands the
 * three functions to the core as a table. The node searched is the one selected in the instance,
 * whatever the parameters say.
 */
#include "export/api_impl/msg/search/search_calls.h"

#include "compat/errcode/errcode.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/search_calls.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/search/search_answer.h"
#include "export/api_impl/msg/search/search_global.h"
#include "export/api_impl/msg/search/search_messages.h"
#include "export/api_impl/msg/search/search_names.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_search {
namespace {

struct FrdAndGrpConvParam {
  std::string nodeId;
  std::string keyword;
  bool containsMemos = false;
  PC_JSONX_FIELDS(FrdAndGrpConvParam, PC_JX(nodeId, jsonx::kOpt), PC_JX(keyword, jsonx::kOpt),
                  PC_JX(containsMemos, jsonx::kOpt))
};

void answerError(const std::string& tId, const api_intf::RltCallbackPtr& cb, const errs::Error& err) {
  api_model::DealRltCallback(tId, cb, err);
}
void answerArgs(const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  answerError(tId, cb, errs::Error(errcode::NewArgs()));
}

// The core for a task that outlives the call; none for a core nobody holds.
core::CorePtr heldCore(core::Core& c, const std::string& tId, const api_intf::RltCallbackPtr& cb) {
  // lock() gives null when no shared_ptr owns the core, and a core without an instance counts the
  // same: both are answered with kCoreNotReady, so the caller just returns on null.
  core::CorePtr held = c.weak_from_this().lock();
  if (!held || !held->Inst()) answerError(tId, cb, errs::Error(errcode::New(errcode::kCoreNotReady)));
  return held && held->Inst() ? held : nullptr;
}

// Guard, held core, a task with the call's required space, then `body` with the decoded
// parameters. Each failure before `body` is answered here.
template <class Param, class Body>
void runSearchCall(core::Core& c, const char* name, const std::string& params, const std::string& tId,
                   const api_intf::RltCallbackPtr& cb, Body body) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  core::CorePtr core = heldCore(c, tId, cb);
  if (!core) return;
  // Captured by value because the task may run after the host's call has returned. `name` is
  // copied only as a pointer, so it must point to static text, as the kName constants do.
  guard::goWithBoundSpace([core, name, params, tId, cb, body] {
    // Stays in a local so that the space is held until `body` returns. On null nothing is answered
    // here, as the guard got `tId` and `cb` for that.
    auto space = guard::enterRequiredCallSpace(params, tId, cb);
    if (!space) return;
    auto decoded = export_api_impl_params::parseJSONParam<Param>(params);
    if (!decoded) return answerError(tId, cb, export_api_impl_params::ParamFailure(name, decoded.error()));
    body(*core, *core->Inst(), *decoded);
  });
}

// Logged with the call's name, then answered.
void answerEngineError(core::CoreInstance& inst, const char* name, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb, const errs::Error& err) {
  engine_runtime::logOmbrixError(&inst, tId, name, err);
  answerError(tId, cb, err);
}

}  // namespace

void SearchLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  static constexpr const char* kName = "SearchLocal";
  runSearchCall<vymodel::SearchParam>(
      c, kName, params, tId, cb, [tId, cb](core::Core&, core::CoreInstance& inst, vymodel::SearchParam p) {
        p.nodeId = inst.selectNodeId();
        if (p.nodeId.empty()) return answerArgs(tId, cb);
        const std::string keyword = text::Trimmed(p.keyword);
        SearchResultsByType answer;
        // A blank keyword answers an empty object before anything is read, even when files are
        // asked for.
        if (keyword.empty()) return api_model::DealRltCallback(tId, cb, std::string("{}"), nullptr);
        // Mask 0 means the four kinds 1 + 2 + 4 + 8 = 15. The media bit 16 is not looked at below,
        // so a mask of 16 alone answers "{}".
        const int64_t mask = p.bizTypeMask == 0 ? (kBizMessages | kBizGroups | kBizSingles | kBizFiles) : p.bizTypeMask;
        const auto ctx = guard::instCtx(&inst, tId);

        if ((mask & (kBizSingles | kBizGroups)) != 0) {
          // One load serves both name kinds; `false` keeps memos out. With mask 6 the same items
          // are passed over twice, giving key "2" for type 101 and key "4" for type 100.
          auto items = loadMatchingConvListItems(inst, ctx, tId, p.nodeId, keyword, false);
          if (!items) return answerEngineError(inst, kName, tId, cb, items.error());
          for (const int64_t biz : {kBizGroups, kBizSingles}) {
            if ((mask & biz) == 0) continue;
            const int32_t wanted = biz == kBizSingles ? 100 : 101;
            std::vector<vymodel::SearchResultItem> results;
            for (const auto& item : *items) {
              if (searchItemConvType(item) != wanted) continue;
              if (auto r = convListItemToSearchResultItem(item, biz, p.nodeId)) results.push_back(std::move(*r));
            }
            // Kinds without a hit get no key, so a search that finds nothing ends as an empty map
            // and is answered with "{}".
            if (!results.empty()) answer[std::to_string(biz)] = std::move(results);
          }
        }
        for (const int64_t biz : {kBizMessages, kBizFiles}) {
          if ((mask & biz) == 0) continue;
          auto found = searchLocalGlobalMessages(inst, ctx, p.nodeId, p.spaceId, keyword, biz);
          // An error in either kind ends the call with that error; hits already gathered for other
          // kinds are dropped.
          if (!found) return answerEngineError(inst, kName, tId, cb, found.error());
          if (!found->empty()) answer[std::to_string(biz)] = std::move(*found);
        }
        // Keys of one decimal digit sort as their numbers.
        answerSearchResults(cb, answer);
      });
}

void SearchLocalFrdAndGrpConv(core::Core& c, const std::string& params, const std::string& tId,
                              api_intf::RltCallbackPtr cb) {
  static constexpr const char* kName = "SearchLocalFrdAndGrpConv";
  runSearchCall<FrdAndGrpConvParam>(
      c, kName, params, tId, cb, [tId, cb](core::Core&, core::CoreInstance& inst, const FrdAndGrpConvParam& p) {
        const std::string nodeId = inst.selectNodeId();
        if (nodeId.empty()) return answerArgs(tId, cb);
        // An empty keyword is not an early exit here: the loader then returns the whole list of
        // single chats and groups, plus memos when `containsMemos` is set.
        auto items = loadMatchingConvListItems(inst, guard::instCtx(&inst, tId), tId, nodeId, p.keyword,
                                               p.containsMemos);
        if (!items) return answerEngineError(inst, kName, tId, cb, items.error());
        nlohmann::ordered_json answer = nlohmann::ordered_json::array();
        for (auto& item : *items) {
          // The loader adds "originName" to each item for the search results' use; it is taken out
          // so the host gets the plain list item.
          item.erase("originName");
          answer.push_back(std::move(item));
        }
        api_model::DealRltCallbackList(tId, cb, answer);
      });
}

void MsgSearchLocal(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  static constexpr const char* kName = "MsgSearchLocal";
  runSearchCall<vymodel::SearchParam>(
      c, kName, params, tId, cb, [tId, cb](core::Core&, core::CoreInstance& inst, vymodel::SearchParam p) {
        p.nodeId = inst.selectNodeId();
        auto request = buildSearchLocalMessagesParams(&p);
        if (!request) return answerError(tId, cb, request.error());
        // Two levels: the outer value missing is an error, the inner one missing means nothing to
        // search, which is a success with an empty list.
        if (!*request) return api_model::DealRltCallback(tId, cb, std::string("[]"), nullptr);
        auto engine = engine_runtime::conversationOf(inst);
        if (!engine) return answerEngineError(inst, kName, tId, cb, errs::Error(errcode::New(errcode::kNotLoggedIn)));
        auto found = engine->SearchLocalMessages(guard::instCtx(&inst, tId), **request);
        if (!found) return answerEngineError(inst, kName, tId, cb, found.error());
        answerSearchResults(cb, mapSearchLocalResult(&inst, p, *found));
      });
}

void Install() {
  core::SearchCalls calls;
  calls.searchLocal = &SearchLocal;
  calls.searchLocalFrdAndGrpConv = &SearchLocalFrdAndGrpConv;
  calls.msgSearchLocal = &MsgSearchLocal;
  core::SetSearchCalls(std::move(calls));
}

}  // namespace pc::api_impl::msg_search
